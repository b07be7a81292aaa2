/*
 * Reads and writes JSON so that malformed or too deeply nested input ends in an empty result
 * instead of an exception. parse() first measures the nesting on the raw text and reports a
 * refusal through a replaceable log function; only then does the library build the tree. The
 * member readers treat a missing key, a wrong type and a holder that is no object alike. The log
 * function and the last logged line are process-wide and guarded for use from several threads.
 */
#include "util/json.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

namespace korvelin::json {

std::string compact(const Json &value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

void toStandardError(const std::string &line)
{
    std::fputs((line + '\n').c_str(), stderr);
}

std::atomic<RefusalLog> refusalLog{&toStandardError};

// The previous refusal, so that one stored text read again and again (a body shown in a list)
// is told once.
std::mutex lastRefusalMutex;
// Guarded by lastRefusalMutex. It holds one line only, so two refusals that alternate are told
// again each time.
std::string lastRefusal;

void tellRefusal(std::string_view kind, std::size_t length)
{
    std::string line = "JSON refused: " + std::string(kind.empty() ? std::string_view("text") : kind) +
                       " of " + std::to_string(length) + " bytes nests deeper than " +
                       std::to_string(kMaxNesting) + " levels";
    {
        const std::lock_guard<std::mutex> lock(lastRefusalMutex);
        if (line == lastRefusal)
            return;
        lastRefusal = line;
    }
    // Called with the mutex released, so a slow log function keeps no other thread waiting for it
    // and may itself cause a refusal.
    refusalLog.load()(line);
}

} // namespace

void setRefusalLog(RefusalLog log)
{
    refusalLog.store(log ? log : &toStandardError);
    // Forgotten only after the new function is stored: in the other order, a refusal in between
    // would go to the old log and silence its repeat in the new one.
    const std::lock_guard<std::mutex> lock(lastRefusalMutex);
    lastRefusal.clear();
}

// Counts brackets outside strings without checking that they match, in one pass and without
// recursion.
bool nestsDeeperThan(std::string_view text, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > limit)
                return true;
            break;
        case ']':
        case '}':
            // A stray closing bracket must not take the depth below zero, or "]]]" in front would
            // let three more levels through.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

std::optional<Json> parse(std::string_view text, std::string_view kind)
{
    if (nestsDeeperThan(text)) {
        tellRefusal(kind, text.size());
        return std::nullopt;
    }
    // With exceptions off, a syntax error yields a discarded value. The text "null" is valid JSON
    // and is returned as a value, not as none.
    Json out = Json::parse(text.begin(), text.end(), nullptr, false);
    if (out.is_discarded())
        return std::nullopt;
    return out;
}

std::optional<Json> parseObject(std::string_view text, std::string_view kind)
{
    auto out = parse(text, kind);
    if (!out || !out->is_object())
        return std::nullopt;
    return out;
}

std::string parseError(std::string_view text)
{
    if (nestsDeeperThan(text))
        return "nesting deeper than " + std::to_string(kMaxNesting) + " levels";
    try {
        const Json parsed = Json::parse(text.begin(), text.end());
        (void)parsed;
        return {};
    } catch (const Json::exception &e) {
        return e.what();
    }
}

std::optional<std::string> stringMember(const Json &o, const char *key)
{
    if (!o.is_object())
        return std::nullopt;
    auto it = o.find(key);
    if (it == o.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::int64_t> intMember(const Json &o, const char *key)
{
    if (!o.is_object())
        return std::nullopt;
    auto it = o.find(key);
    if (it == o.end() || !it->is_number_integer())
        return std::nullopt;
    return integerIn(*it, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}

std::optional<bool> boolMember(const Json &o, const char *key)
{
    if (!o.is_object())
        return std::nullopt;
    auto it = o.find(key);
    if (it == o.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

// The pointer leads into o, so it holds only while o lives and keeps that member.
const Json *objectMember(const Json &o, const char *key)
{
    if (!o.is_object())
        return nullptr;
    auto it = o.find(key);
    if (it == o.end() || !it->is_object())
        return nullptr;
    return &*it;
}

std::optional<std::int64_t> integerIn(const Json &value, std::int64_t min, std::int64_t max)
{
    // Asked first, because is_number_integer() is true for unsigned values too, and
    // 18446744073709551615 would be read there as -1.
    if (value.is_number_unsigned()) {
        const std::uint64_t v = value.get<std::uint64_t>();
        if (max < 0 || v > static_cast<std::uint64_t>(max))
            return std::nullopt;
        const auto whole = static_cast<std::int64_t>(v); // fits: v <= max
        return whole < min ? std::nullopt : std::optional<std::int64_t>(whole);
    }
    if (value.is_number_integer()) {
        const std::int64_t v = value.get<std::int64_t>();
        if (v < min || v > max)
            return std::nullopt;
        return v;
    }
    if (value.is_number_float()) {
        // Cut towards zero before the range test, so 2147483647.5 still fits an int.
        const double v = std::trunc(value.get<double>());
        // A NaN fails both comparisons. 2^63 is the first real past the int64 range (its top does
        // not convert exactly and rounds onto it).
        if (!(v >= static_cast<double>(min) && v <= static_cast<double>(max)) || v >= 0x1p63)
            return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
}

std::optional<int> intValue(const Json &value)
{
    const auto v = integerIn(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    return v ? std::optional<int>(static_cast<int>(*v)) : std::nullopt;
}

} // namespace korvelin::json
