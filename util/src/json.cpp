#include "util/json.h"

namespace korvelin::json {

std::string compact(const Json &value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Json> parse(std::string_view text)
{
    Json out = Json::parse(text.begin(), text.end(), nullptr, false);
    if (out.is_discarded())
        return std::nullopt;
    return out;
}

std::optional<Json> parseObject(std::string_view text)
{
    auto out = parse(text);
    if (!out || !out->is_object())
        return std::nullopt;
    return out;
}

std::string parseError(std::string_view text)
{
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
    return it->get<std::int64_t>();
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

const Json *objectMember(const Json &o, const char *key)
{
    if (!o.is_object())
        return nullptr;
    auto it = o.find(key);
    if (it == o.end() || !it->is_object())
        return nullptr;
    return &*it;
}

} // namespace korvelin::json
