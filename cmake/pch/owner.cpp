// The one file of a target that only compiles a precompiled set for the targets of its folder
// (cmake/KorvelinPch.cmake).
