#include "json_text.h"

namespace varnel_e2e {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t utf8Sequence(std::string_view s, std::size_t i)
{
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80)
        return 1;
    std::size_t n;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return n;
}

class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    std::optional<JsonValue> document()
    {
        auto value = this->value(0);
        skipSpace();
        if (!value || pos_ != s_.size())
            return std::nullopt;
        return value;
    }

private:
    void skipSpace()
    {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t'))
            ++pos_;
    }

    bool take(char c)
    {
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    std::optional<JsonValue> value(int depth)
    {
        if (depth > 8)
            return std::nullopt;
        skipSpace();
        if (pos_ >= s_.size())
            return std::nullopt;
        if (s_[pos_] == '"') {
            auto text = string();
            if (!text)
                return std::nullopt;
            JsonValue v;
            v.text = std::move(*text);
            return v;
        }
        if (!take('{'))
            return std::nullopt;
        JsonValue object;
        object.isObject = true;
        if (take('}'))
            return object;
        do {
            skipSpace();
            auto name = string();
            if (!name || !take(':'))
                return std::nullopt;
            auto member = value(depth + 1);
            if (!member)
                return std::nullopt;
            object.members.push_back(JsonMember{std::move(*name), std::move(*member)});
        } while (take(','));
        if (!take('}'))
            return std::nullopt;
        return object;
    }

    // libolm writes only base64 and plain ASCII names; simple escapes are enough.
    std::optional<std::string> string()
    {
        if (pos_ >= s_.size() || s_[pos_] != '"')
            return std::nullopt;
        ++pos_;
        std::string out;
        while (pos_ < s_.size()) {
            const char c = s_[pos_++];
            if (c == '"')
                return out;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= s_.size())
                return std::nullopt;
            const char e = s_[pos_++];
            switch (e) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            default:
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

} // namespace

void appendJsonString(std::string &out, std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        // Plain ASCII goes over in one piece.
        std::size_t run = i;
        while (run < text.size()) {
            const unsigned char c = static_cast<unsigned char>(text[run]);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
                break;
            ++run;
        }
        out.append(text.substr(i, run - i));
        i = run;
        if (i >= text.size())
            break;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
            ++i;
        } else if (c < 0x20) {
            out.append("\\u00");
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
            ++i;
        } else if (const std::size_t n = utf8Sequence(text, i)) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    out.push_back('"');
}

const JsonValue *JsonValue::member(std::string_view name) const
{
    for (const auto &[key, value] : members) {
        if (key == name)
            return &value;
    }
    return nullptr;
}

std::optional<JsonValue> parseJson(std::string_view text)
{
    return Reader(text).document();
}

std::string okReply(std::string_view data)
{
    std::string out;
    out.reserve(data.size() + data.size() / 8 + 24);
    out.append("{\"ok\":true,\"data\":");
    appendJsonString(out, data);
    out.push_back('}');
    return out;
}

std::string errorReply(std::string_view error)
{
    std::string out = "{\"ok\":false,\"error\":";
    appendJsonString(out, error);
    out.push_back('}');
    return out;
}

void JsonObject::key(std::string_view name)
{
    if (out_.size() > 1)
        out_.push_back(',');
    appendJsonString(out_, name);
    out_.push_back(':');
}

JsonObject &JsonObject::string(std::string_view name, std::string_view value)
{
    key(name);
    appendJsonString(out_, value);
    return *this;
}

JsonObject &JsonObject::number(std::string_view name, std::uint64_t value)
{
    key(name);
    out_.append(std::to_string(value));
    return *this;
}

JsonObject &JsonObject::raw(std::string_view name, std::string_view json)
{
    key(name);
    out_.append(json);
    return *this;
}

std::string JsonObject::finish()
{
    out_.push_back('}');
    return std::move(out_);
}

} // namespace varnel_e2e
