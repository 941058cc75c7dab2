#pragma once
// OptionalText: a text that may be absent, with std::optional<QString>'s interface in one
// QString's room. A conversation row holds a dozen of them and the roster a row per chat; as
// std::optional each carried a flag padded to eight bytes beside its string.
//
// Absent is the null QString, which every absent text shares; a present text is never null (a
// null QString given as a value is kept as the empty, non-null one), so the two never meet. A
// present empty text still compares equal to QString() as a QString does, and unequal to an
// absent one, as std::optional does.

#include <QString>

#include <compare>
#include <optional>
#include <type_traits>
#include <utility>

namespace varnel {

class OptionalText {
public:
    using value_type = QString;

    OptionalText() noexcept = default;
    OptionalText(std::nullopt_t) noexcept {}
    OptionalText(const QString &text) : text_(present(text)) {}
    OptionalText(QString &&text) : text_(present(std::move(text))) {}
    OptionalText(const std::optional<QString> &text) : text_(text ? present(*text) : QString()) {}
    OptionalText(std::optional<QString> &&text) : text_(text ? present(std::move(*text)) : QString()) {}
    // Whatever a QString is made from (a literal, a QLatin1String, a QStringView).
    template <typename T,
              typename = std::enable_if_t<
                  !std::is_same_v<std::decay_t<T>, OptionalText> && !std::is_same_v<std::decay_t<T>, QString> &&
                  !std::is_same_v<std::decay_t<T>, std::nullopt_t> &&
                  !std::is_same_v<std::decay_t<T>, std::optional<QString>> && std::is_constructible_v<QString, T &&>>>
    OptionalText(T &&text) : text_(present(QString(std::forward<T>(text))))
    {
    }

    OptionalText &operator=(std::nullopt_t) noexcept
    {
        text_ = QString();
        return *this;
    }

    operator std::optional<QString>() const { return has_value() ? std::optional<QString>(text_) : std::nullopt; }

    bool has_value() const noexcept { return !text_.isNull(); }
    explicit operator bool() const noexcept { return has_value(); }

    // As with std::optional, only for a present text.
    const QString &operator*() const &noexcept { return text_; }
    const QString *operator->() const noexcept { return &text_; }
    const QString &value() const &
    {
        if (!has_value())
            throw std::bad_optional_access();
        return text_;
    }
    template <typename U> QString value_or(U &&fallback) const &
    {
        return has_value() ? text_ : QString(std::forward<U>(fallback));
    }

    void reset() noexcept { text_ = QString(); }
    template <typename... Args> const QString &emplace(Args &&...args)
    {
        text_ = present(QString(std::forward<Args>(args)...));
        return text_;
    }

    friend bool operator==(const OptionalText &a, const OptionalText &b)
    {
        return a.has_value() == b.has_value() && (!a.has_value() || a.text_ == b.text_);
    }
    bool operator==(std::nullopt_t) const noexcept { return !has_value(); }
    bool operator==(const QString &text) const { return has_value() && text_ == text; }
    bool operator==(const std::optional<QString> &other) const
    {
        return has_value() == other.has_value() && (!has_value() || text_ == *other);
    }

private:
    static QString present(QString text)
    {
        // The empty, non-null text: a present value must never look absent.
        if (text.isNull())
            return QString(QLatin1String(""));
        return text;
    }

    QString text_;
};

static_assert(sizeof(OptionalText) == sizeof(QString));

} // namespace varnel
