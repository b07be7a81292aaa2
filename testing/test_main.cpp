#include "korvelin_test.h"

#include <QTest>
#ifdef KORVELIN_TEST_GUI
#include <QApplication>
#else
#include <QCoreApplication>
#endif

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace korvelin::testing {
namespace {
std::vector<std::pair<std::string, Factory>> &registry()
{
    static std::vector<std::pair<std::string, Factory>> r;
    return r;
}
} // namespace

int registerTestClass(const char *name, Factory factory)
{
    registry().emplace_back(name, std::move(factory));
    return static_cast<int>(registry().size());
}

} // namespace korvelin::testing

int main(int argc, char **argv)
{
#ifdef KORVELIN_TEST_GUI
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    std::string only;
    std::vector<char *> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-class") == 0 && i + 1 < argc) {
            only = argv[++i];
            continue;
        }
        args.push_back(argv[i]);
    }
    int failed = 0;
    bool ran = false;
    for (auto &[name, factory] : korvelin::testing::registry()) {
        if (!only.empty() && name != only)
            continue;
        ran = true;
        auto object = factory();
        failed += QTest::qExec(object.get(), static_cast<int>(args.size()), args.data()) != 0 ? 1 : 0;
    }
    if (!ran) {
        std::fprintf(stderr, "no test class named %s\n", only.c_str());
        return 2;
    }
    return failed == 0 ? 0 : 1;
}
