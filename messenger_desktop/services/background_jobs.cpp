#include "services/background_jobs.h"

#include <QThreadPool>

namespace korvelin {

QThreadPool &backgroundJobs()
{
    // Made at the first job; at the program's end it waits for a job still running, as the
    // global pool does.
    static QThreadPool pool;
    return pool;
}

} // namespace korvelin
