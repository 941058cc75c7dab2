#pragma once
// The scanner of a device link: a camera card that reports the first code it reads, once.
//
// With a camera it shows the live picture (scaled to cover the card) and reads its frames; with
// none, or once the camera fails, the card offers to read the code from a picture instead: an
// image file or the clipboard. Either way the first detection whose first code has text is
// reported through onCode, exactly once for the scanner's life; the camera stops then. A picture
// without a code, or a file that is not a picture, says so on the card and the scanner carries
// on. The close button reports onCancel.
//
// scanKavDeviceLinkCode() shows a scanner on the overlay and completes with the text it read,
// or an empty text when it was closed. GUI thread only.

#include "varnel/ui/controls/ui_language.h"

#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QStackedLayout;

namespace varnel::ui {

class KavLinkTextButton;
class KavOverlay;
class KavQrFrameSource;
class KavQrReader;

class KavDeviceLinkScanner final : public QWidget {
    Q_OBJECT
public:
    // `source` is the camera (owned from here on; null when there is none).
    KavDeviceLinkScanner(std::function<void(const QString &)> onCode, std::function<void()> onCancel,
                         KavQrFrameSource *source, UiLanguage language, QWidget *parent = nullptr);
    ~KavDeviceLinkScanner() override;

    // A scanner on the system's default camera, or offering pictures when there is no camera.
    static KavDeviceLinkScanner *withSystemCamera(std::function<void(const QString &)> onCode,
                                                  std::function<void()> onCancel, UiLanguage language,
                                                  QWidget *parent = nullptr);

    // One detection: the texts of the codes in one picture. What the camera's reader reports.
    void handleDetection(const QStringList &codes);
    // Reads a still picture (a file, the clipboard): a detection, or the reason there is none.
    void scanImage(const QImage &image);
    void scanImageFile(const QString &path);
    void scanClipboard();

    bool handled() const { return handled_; }
    bool usesCamera() const { return source_ != nullptr && !cameraFailed_; }
    // The last message on the card (no code found, unreadable file, camera failure), or empty.
    QString notice() const;
    QAbstractButton *closeButton() const { return close_; }
    QAbstractButton *openImageButton() const;
    QAbstractButton *pasteButton() const;
    QLabel *hintLabel() const { return hint_; }
    KavQrReader *reader() const { return reader_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QRect cardRect() const;
    void showPictureChoices(const QString &notice);
    void setNotice(const QString &notice);
    void chooseImageFile();
    void onFrame(const QImage &frame);

    std::function<void(const QString &)> onCode_;
    std::function<void()> onCancel_;
    UiLanguage language_;
    KavQrFrameSource *source_;
    KavQrReader *reader_;
    QImage preview_;
    bool handled_ = false;
    bool cameraFailed_ = false;
    QAbstractButton *close_;
    QWidget *choices_;
    QLabel *notice_;
    KavLinkTextButton *openImage_;
    KavLinkTextButton *paste_;
    QLabel *hint_;
};

// Shows a scanner on the overlay's top as a dialog and completes with the text it read; empty
// when it was closed or dismissed.
QCoro::Task<QString> scanKavDeviceLinkCode(KavOverlay *overlay, UiLanguage language);

} // namespace varnel::ui
