#pragma once
// The pool of the program's own work off the window thread: loading a module, reading a picked
// file.
//
// Not the global pool: the toolkit's raster painting hands each large fill to the global pool's
// threads and waits until they are through, so a long job there would hold up the window. The
// program keeps the global pool to a few threads for that painting (main.cpp); its own jobs run
// here, on threads made when a job comes and ended after a while without one.

class QThreadPool;

namespace korvelin {

[[nodiscard]] QThreadPool &backgroundJobs();

} // namespace korvelin
