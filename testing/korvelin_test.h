#pragma once
// Registration of Qt Test classes, so one test executable can hold several of them.
//
//   class TimestampTest : public QObject { Q_OBJECT ... };
//   KORVELIN_TEST(TimestampTest)
//   #include "timestamp_test.moc"
//
// The executable's main (korvelin_testing_core or korvelin_testing_gui) runs every registered
// class; "-class Name" as the first arguments runs only that one, the rest go to Qt Test.

#include <QObject>

#include <functional>
#include <memory>

namespace korvelin::testing {

using Factory = std::function<std::unique_ptr<QObject>()>;
int registerTestClass(const char *name, Factory factory);

// Marks the run as one in which a story could not run here (no program, no keyring, no display).
// The executable then ends with kSkippedExitCode when nothing failed, and CTest reports it as
// skipped rather than passed; a failure elsewhere in the run still fails it.
void markStorySkipped();
inline constexpr int kSkippedExitCode = 77;

} // namespace korvelin::testing

// QSKIP for a test that cannot run on this machine or in this run, as opposed to a row that does
// not apply: the executable as a whole then counts as skipped.
#define KORVELIN_SKIP_STORY(why)                                                                   \
    do {                                                                                           \
        ::korvelin::testing::markStorySkipped();                                                   \
        QSKIP(why);                                                                                \
    } while (false)

namespace korvelin::testing {

} // namespace korvelin::testing

#define KORVELIN_TEST(Class)                                                                        \
    [[maybe_unused]] static const int korvelinTestRegistration_##Class =                           \
        ::korvelin::testing::registerTestClass(#Class, [] { return std::make_unique<Class>(); });
