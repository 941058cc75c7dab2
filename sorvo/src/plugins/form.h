#pragma once
// XEP-0004 data forms: <x xmlns="jabber:x:data" type="...">, its fields and their options.
//
// A form keeps one reported field (the last child of <reported/>), and the fields of a result
// form's <item/> rows join `fields` after those read before them, with no mark where a row
// ends; <title/> is not kept.

#include "sorvo/stanza/stanza.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace sorvo {

enum class FormType { form, submit, cancel, result };

// The wire word of a form type is its name; any word but "result", "submit" and "cancel"
// reads as form (the match is exact, so "RESULT" is a form).
QString toString(FormType type);
FormType formTypeFromString(const QString &text);

enum class FieldType {
    boolean,
    fixed,
    hidden,
    jidMulti,
    jidSingle,
    listMulti,
    listSingle,
    textMulti,
    textPrivate,
    textSingle,
};

// "jid-multi", "list-single", ... for the hyphenated ones; the name for the others.
QString toString(FieldType type);
// Nothing for a word outside the ten.
std::optional<FieldType> fieldTypeFromString(const QString &text);

class FieldOption {
public:
    FieldOption() = default;
    FieldOption(std::optional<QString> label, std::optional<QString> value)
        : label(std::move(label)), value(std::move(value))
    {
    }

    std::optional<QString> label;
    std::optional<QString> value;

    // "label", and the text of the first <value/> child.
    static FieldOption fromXML(const XmlElement &element);
    // "label" whenever set (an empty one too), then <value/> when set.
    XmlElement toXML() const;

    friend bool operator==(const FieldOption &, const FieldOption &) = default;
};

size_t qHash(const FieldOption &option, size_t seed = 0) noexcept;

class Field {
public:
    Field() = default;
    Field(QStringList values, std::optional<QString> var) : var(std::move(var)), values(std::move(values)) {}

    std::optional<QString> var;
    std::optional<QString> label;
    std::optional<QString> description;
    bool required = false;
    std::optional<FieldType> type;
    QStringList values;
    QList<FieldOption> options;

    // Never fails: an unknown "type" leaves the type as it was, missing parts stay empty.
    static Field fromXML(const XmlElement &element);
    // Attributes var, type, label; children desc, value..., required, option...
    XmlElement toXML() const;
};

class Form : public MessageStanza {
public:
    explicit Form(FormType type, QList<Field> fields = {}, std::optional<QString> instructions = std::nullopt,
                  std::optional<Field> reported = std::nullopt)
        : instructions(std::move(instructions)), type(type), reported(std::move(reported)), fields(std::move(fields))
    {
    }

    std::optional<QString> instructions;
    FormType type;
    std::optional<Field> reported;
    QList<Field> fields;

    void addFields(const QList<Field> &more) { fields.append(more); }

    // A form without a "type" attribute throws MissingAttributeError.
    static Form fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("dataforms"); }
    XmlElement toXML() const override;
};

} // namespace sorvo
