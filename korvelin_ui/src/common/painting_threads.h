#pragma once
// How many threads the toolkit's raster painting shares its fills with.
//
// Qt's raster engine splits each large fill among the threads of the global thread pool and waits
// until they are through. With a thread per core, the pool's default, a page's first frame starts
// and wakes them all for its fills, which cost more than they shared, and each keeps its stack and
// heap for the program's life. Two beside the window thread paint a page's first frame, an
// incoming message followed to the end and a catch-up as fast or faster. The program and the
// benchmarks that show its screens set it right after making the application object. A long job
// on the global pool would hold up painting: the program runs its own elsewhere.

namespace korvelin::ui {

void limitPaintingThreads();

} // namespace korvelin::ui
