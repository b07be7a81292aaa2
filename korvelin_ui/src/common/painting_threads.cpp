/*
 * Caps the global thread pool at two threads, or one where the ideal count is one.
 */
#include "common/painting_threads.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace korvelin::ui {

void limitPaintingThreads()
{
    QThreadPool::globalInstance()->setMaxThreadCount(std::min(2, QThread::idealThreadCount()));
}

} // namespace korvelin::ui
