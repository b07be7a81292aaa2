#include "crypto/libcrypto.h"

#include "errors/signal_errors.h"

#include <openssl/opensslv.h>

#include <dlfcn.h>

namespace korvelin::signal::detail {

namespace {
#define KORVELIN_STRINGIFY_(x) #x
#define KORVELIN_STRINGIFY(x) KORVELIN_STRINGIFY_(x)
constexpr char kSoname[] = "libcrypto.so." KORVELIN_STRINGIFY(OPENSSL_SHLIB_VERSION);

struct Bound {
    LibCrypto functions;
    std::string error;
};

const Bound &bound()
{
    // A function-local static: bound once, by whichever thread comes first, the others wait.
    static const Bound b = [] {
        Bound made;
        made.error = bindLibCrypto(kSoname, made.functions);
        return made;
    }();
    return b;
}
} // namespace

const char *libCryptoSoname()
{
    return kSoname;
}

std::string bindLibCrypto(const char *soname, LibCrypto &out)
{
    // Never closed: the per-thread contexts are freed through these functions at thread exit.
    void *library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *why = dlerror();
        return std::string("cannot open ") + soname + ": " + (why ? why : "unknown error");
    }
    LibCrypto made;
#define KORVELIN_LIBCRYPTO_BIND(name)                                                                        \
    made.name = reinterpret_cast<decltype(made.name)>(dlsym(library, #name));                                \
    if (!made.name)                                                                                          \
        return std::string(soname) + " lacks " #name;
    KORVELIN_LIBCRYPTO_FUNCTIONS(KORVELIN_LIBCRYPTO_BIND)
#undef KORVELIN_LIBCRYPTO_BIND
    // The functions' signatures are those of the 3.x headers the program was built with.
    const unsigned long version = made.OpenSSL_version_num();
    if ((version >> 28) != OPENSSL_VERSION_MAJOR)
        return std::string(soname) + " is not OpenSSL " KORVELIN_STRINGIFY(OPENSSL_VERSION_MAJOR);
    out = made;
    return {};
}

const LibCrypto &libCrypto()
{
    const Bound &b = bound();
    if (!b.error.empty())
        throw CryptoException("the system's libcrypto is not available: " + b.error);
    return b.functions;
}

} // namespace korvelin::signal::detail
