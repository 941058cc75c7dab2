#pragma once
// Attachment: the picture or file a message carries, one value from the received stanza through
// the service's event to the stored message and back out. The store keeps it in flat columns
// (attachmentUrl ... attachmentSize) and the backup in flat members (mediaUrl ... mediaSize);
// both map it at their boundary, so neither layout depends on this type.

#include <QString>

#include <optional>

namespace varnel {

struct Attachment {
    // An http(s) URL once uploaded; a local path or file:// URI while it waits for its upload.
    std::optional<QString> url{};
    std::optional<QString> mime{};
    std::optional<qint64> width{};
    std::optional<qint64> height{};
    // An encrypted upload's key, nonce and SHA-256 digest.
    std::optional<QString> key{};
    std::optional<QString> nonce{};
    std::optional<QString> sha256{};
    std::optional<QString> name{};
    std::optional<qint64> size{};

    bool operator==(const Attachment &) const = default;

    // Only the address, the type and the dimensions: what a plain stanza and a forwarded copy
    // carry. The key material, the name and the size stay with the original.
    Attachment plainCopy() const
    {
        Attachment copy;
        copy.url = url;
        copy.mime = mime;
        copy.width = width;
        copy.height = height;
        return copy;
    }
};

} // namespace varnel
