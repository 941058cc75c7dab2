#pragma once
// An account's store as a person may find it after a crash, a bad copy or a wrong owner: cut
// short, overwritten, empty, in a folder that cannot be read, or in one that cannot be written.
//
// The folder cases need the file permissions to count. Root passes them (CI runs as root), so the
// code under test runs with root's overrides dropped from the calling thread's effective
// capabilities (AsOrdinaryUser), as an ordinary user's program would; they come back afterwards.
// The store is opened on the main thread, the one that drops them.
//
// Header-only: the tests that use it link the store.

#include "support/wait.h"

#include "varnel/store/chat_database.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace varnel::test {

enum class StoreDamage { CutShort, Garbage, Empty, UnreadableFolder, ReadOnlyFolder };

// Without CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH and CAP_FOWNER in the calling thread's effective
// set while it lives; a process without them (not root) is left as it is.
class AsOrdinaryUser {
public:
    AsOrdinaryUser()
    {
        if (!capabilities(saved_))
            return;
        __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            dropped[cap / 32].effective &= ~(1u << (cap % 32));
        dropped_ = setCapabilities(dropped);
    }
    ~AsOrdinaryUser()
    {
        if (dropped_)
            setCapabilities(saved_);
    }
    AsOrdinaryUser(const AsOrdinaryUser &) = delete;
    AsOrdinaryUser &operator=(const AsOrdinaryUser &) = delete;

private:
    static bool capabilities(__user_cap_data_struct (&data)[2])
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return ::syscall(SYS_capget, &header, data) == 0;
    }
    static bool setCapabilities(__user_cap_data_struct (&data)[2])
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return ::syscall(SYS_capset, &header, data) == 0;
    }

    __user_cap_data_struct saved_[2] = {};
    bool dropped_ = false;
};

// Every file of the folder (whose name begins with `prefix`) by name, with a digest of its
// bytes: what the program left of it.
inline QMap<QString, QByteArray> folderContents(const QString &dir, const QString &prefix = {})
{
    QMap<QString, QByteArray> contents;
    const QDir folder(dir);
    for (const QString &name : folder.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden)) {
        QFile file(folder.filePath(name));
        contents.insert(name, file.open(QIODevice::ReadOnly)
                                  ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
                                  : QByteArray("unreadable"));
    }
    return contents;
}

// A store written and closed the ordinary way, with a conversation in it.
inline bool makeStore(const QString &dir, const QString &name)
{
    std::unique_ptr<ChatDatabase> db = await(ChatDatabase::open(dir, name));
    for (int i = 0; i < 40; ++i) {
        ChatMessage message;
        message.chatJid = QStringLiteral("bob@localhost");
        message.localId = QStringLiteral("m%1").arg(i);
        message.fromJid = message.chatJid;
        message.toJid = QStringLiteral("alice@localhost");
        message.body = QStringLiteral("A line of the conversation that is long enough to fill pages, number %1").arg(i);
        message.timestamp = 1700000000000 + i;
        await(db->upsertMessage(message));
    }
    await(db->close());
    return QFile::exists(dir + QLatin1Char('/') + name + ChatDatabase::kFileExtension);
}

// Lays the damage over the store `name` in `dir`; false when the fixture could not be made.
// The folder cases leave the folder's mode changed: restoreFolder puts it back.
inline bool damageStore(const QString &dir, const QString &name, StoreDamage damage)
{
    const QString path = dir + QLatin1Char('/') + name + ChatDatabase::kFileExtension;
    QFile file(path);
    switch (damage) {
    case StoreDamage::CutShort:
        return makeStore(dir, name) && file.resize(file.size() / 2);
    case StoreDamage::Garbage:
        if (!file.open(QIODevice::WriteOnly))
            return false;
        for (int i = 0; i < 512; ++i)
            file.write("not a store, whatever it once was ");
        return true;
    case StoreDamage::Empty:
        return file.open(QIODevice::WriteOnly);
    case StoreDamage::UnreadableFolder:
        return makeStore(dir, name) && QFile::setPermissions(dir, {});
    case StoreDamage::ReadOnlyFolder:
        return makeStore(dir, name) && QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    return false;
}

inline void restoreFolder(const QString &dir)
{
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace varnel::test
