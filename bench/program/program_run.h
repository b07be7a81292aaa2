#pragma once
// What the real program's benchmarks set before they start it: the local service, its
// certificates and the program of this build (the target's KORVELIN_BENCH_* definitions) where
// the environment names none, as CTest would, and the program offscreen, as the other benchmarks
// show the screens.

#include <QtGlobal>

namespace korvelin::bench {

inline void useThisBuildsProgram()
{
    if (qEnvironmentVariableIsEmpty("KORVELIN_DEV_SERVICE"))
        qputenv("KORVELIN_DEV_SERVICE", KORVELIN_BENCH_DEV_SERVICE);
    if (qEnvironmentVariableIsEmpty("KORVELIN_TEST_CERTS"))
        qputenv("KORVELIN_TEST_CERTS", KORVELIN_BENCH_TEST_CERTS);
    if (qEnvironmentVariableIsEmpty("KORVELIN_SHELL"))
        qputenv("KORVELIN_SHELL", KORVELIN_BENCH_SHELL);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace korvelin::bench
