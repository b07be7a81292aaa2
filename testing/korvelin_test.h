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
#include <QTest>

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

// How long a test waits for what is certain to come (see QTRY_VERIFY below).
inline constexpr int kEventuallyMs = 30000;

} // namespace korvelin::testing

// QSKIP for a test that cannot run on this machine or in this run, as opposed to a row that does
// not apply: the executable as a whole then counts as skipped.
#define KORVELIN_SKIP_STORY(why)                                                                   \
    do {                                                                                           \
        ::korvelin::testing::markStorySkipped();                                                   \
        QSKIP(why);                                                                                \
    } while (false)

#define KORVELIN_TEST(Class)                                                                        \
    [[maybe_unused]] static const int korvelinTestRegistration_##Class =                           \
        ::korvelin::testing::registerTestClass(#Class, [] { return std::make_unique<Class>(); });

// Qt Test's QTRY_VERIFY and QTRY_COMPARE give up after 5 s. A suite under the sanitizers on a
// loaded machine (a parallel build beside it, several programs and the local service at once)
// can need longer for what is certain to come, and a wait ends the moment its condition holds,
// so the bound only decides how late a real failure is told.
#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT((expr), ::korvelin::testing::kEventuallyMs)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected)                                                               \
    QTRY_COMPARE_WITH_TIMEOUT((expr), (expected), ::korvelin::testing::kEventuallyMs)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression)                                                      \
    QTRY_VERIFY2_WITH_TIMEOUT((expr), (messageExpression), ::korvelin::testing::kEventuallyMs)
