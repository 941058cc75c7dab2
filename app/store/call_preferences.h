#pragma once
// The call preferences of the process and who may ring this device: written by the options
// window, read by the next call, and kept in the profile's preferences file by
// CallPreferencesStorage, so a restart keeps them. They sit below the calls so that the options
// window reads and writes them without the calls library, which a start does not load.
//
// Threads: main thread only (both notify there).

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>

namespace varnel::calls {

struct CallPrefsData {
    bool lowData = false;
    bool allowP2p = true;
    bool native = true; // kept for the options window; nothing acts on it

    CallPrefsData withLowData(bool value) const;
    CallPrefsData withAllowP2p(bool value) const;
    CallPrefsData withNative(bool value) const;

    bool operator==(const CallPrefsData &) const = default;
};

// The call preferences of the process: the options window's calls tab writes them and the next
// call's media reads them. changed() fires when a new value differs.
class CallPrefs : public QObject {
    Q_OBJECT
public:
    // Made with the defaults on first use.
    static CallPrefs &instance();
    static CallPrefsData value() { return instance().value_; }
    static void setValue(const CallPrefsData &value);

signals:
    void changed(const varnel::calls::CallPrefsData &value);

private:
    CallPrefs() = default;
    CallPrefsData value_;
};

// Who may ring this device, process-wide: "everyone" (the default),
// "contacts" (senders in the account's roster) or "nobody". The options window sets it when its
// record is committed; the call session checks a proposal against it before anything rings. Any
// other text counts as "everyone". changed() fires when a new value differs.
class CallAccess : public QObject {
    Q_OBJECT
public:
    static CallAccess &instance();
    static QString value() { return instance().value_; }
    static void setValue(const QString &value);
    // Whether a proposal from `bareJid` may ring; `isContact` answers for "contacts" (none:
    // nobody is a contact).
    static bool allows(const QString &bareJid, const std::function<bool(const QString &)> &isContact);

signals:
    void changed(const QString &value);

private:
    CallAccess() = default;
    QString value_ = QStringLiteral("everyone");
};

// Keeps CallPrefs and CallAccess in the profile's preferences file ("callPrefs" and "callsWho"
// in ui_prefs.json, beside the theme and the language). load() puts the stored values in force
// before anything reads them (a missing or unreadable value keeps its default, and the file is
// left as it is) and from then on saves every change of either. A failed save is
// silent: the value stays in force until the process ends. Saves already begun land even when
// this goes first.
class CallPreferencesStorage final : public QObject {
    Q_OBJECT
public:
    explicit CallPreferencesStorage(QString dataDirectory, QObject *parent = nullptr);
    ~CallPreferencesStorage() override;

    QCoro::Task<> load();

private:
    void follow();

    QString dataDirectory_;
    bool following_ = false;
};

} // namespace varnel::calls

Q_DECLARE_METATYPE(varnel::calls::CallPrefsData)
