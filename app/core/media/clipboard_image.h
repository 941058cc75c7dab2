#pragma once
// Images on the system clipboard, for the composer's paste.
//
// Two channels, as the host sees them: "varnel/clipboard", which the composer asks ("getImage",
// "hasImage"), and "varnel/paste_control", on which the window reports an image the user pasted
// ("onPasteImage" with the image's bytes). Here the host is Qt's clipboard; an image goes out as
// PNG, whatever format its source offered.
//
// Nothing here throws: a clipboard that fails reads as holding no image. Threads: the GUI thread.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace varnel {

class ClipboardImage : public QObject {
    Q_OBJECT

public:
    static inline const QString kClipboardChannel = QStringLiteral("varnel/clipboard");
    static inline const QString kPasteControlChannel = QStringLiteral("varnel/paste_control");

    // The process-wide object that carries `pasted`; created on first use.
    static ClipboardImage &instance();

    // The clipboard image as PNG, or nothing when it holds none or cannot be read.
    static std::optional<QByteArray> read();
    static bool hasImage();

    // The host side of "varnel/clipboard": "getImage" answers PNG bytes (empty without an image),
    // "hasImage" a bool, anything else nothing.
    static QVariant answerClipboard(const QString &method);

    // Installs the handler of "varnel/paste_control", once per process.
    static void ensureListening();
    static bool isListening();
    // The window's report on "varnel/paste_control". "onPasteImage" with a byte list emits
    // `pasted` once a handler is installed; other methods and argument types are dropped. The
    // answer is always nothing.
    static QVariant deliverPasteControl(const QString &method, const QVariant &argument);

    // Writes pasted image bytes, exactly as given, to "varnel_paste_<microseconds>/pasted.png" in
    // a private folder (0700, file 0600) so the composer can stage them; the path, or empty when
    // they cannot be written.
    static QString savePastedImage(const QByteArray &bytes, const QString &directory = defaultPasteDirectory());
    // The application data directory's "pasted" folder.
    static QString defaultPasteDirectory();

signals:
    void pasted(const QByteArray &bytes);

private:
    ClipboardImage() = default;

    bool listening_ = false;
};

} // namespace varnel
