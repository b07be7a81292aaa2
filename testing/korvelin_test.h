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

} // namespace korvelin::testing

#define KORVELIN_TEST(Class)                                                                        \
    [[maybe_unused]] static const int korvelinTestRegistration_##Class =                           \
        ::korvelin::testing::registerTestClass(#Class, [] { return std::make_unique<Class>(); });
