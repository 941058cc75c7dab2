// The small amount of JSON the library needs: writing replies, and reading the few fixed
// shapes that libolm itself writes (objects of strings and nested objects).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel_e2e {

// Appends text as a JSON string literal. Invalid UTF-8 becomes U+FFFD, so a reply is always
// valid JSON whatever bytes a peer managed to get decrypted.
void appendJsonString(std::string &out, std::string_view text);

struct JsonMember;

// One JSON object as libolm writes it: members in document order, each a string or an object.
// The members are a named type rather than a std::pair: a vector of a pair that holds the
// enclosing, still incomplete type does not compile with clang and libstdc++ in C++20.
struct JsonValue {
    std::string text;
    std::vector<JsonMember> members;
    bool isObject = false;

    const JsonValue *member(std::string_view name) const;
};

struct JsonMember {
    std::string first; // the name
    JsonValue second;  // the value
};

std::optional<JsonValue> parseJson(std::string_view text);

// {"ok":true,"data":...} and {"ok":false,"error":...}
std::string okReply(std::string_view data);
std::string errorReply(std::string_view error);

// Builds a flat JSON object member by member.
class JsonObject {
public:
    JsonObject &string(std::string_view name, std::string_view value);
    JsonObject &number(std::string_view name, std::uint64_t value);
    JsonObject &raw(std::string_view name, std::string_view json);
    std::string finish();

private:
    void key(std::string_view name);
    std::string out_ = "{";
};

} // namespace varnel_e2e
