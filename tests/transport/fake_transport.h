#pragma once
// A scripted stand-in for libsorvo_transport: the same entry points as a TransportApi table,
// each handle a FakeTransport whose event queue, statuses and texts the test sets, and which
// records every call made on it. One FakeTransportLibrary is active at a time.

#include "sorvo/native/transport_library.h"

#include <QByteArray>
#include <QList>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

struct FakeEvent {
    int32_t kind = 0;
    int32_t code = 0;
    std::optional<QByteArray> text; // nullopt: reported as a null pointer

    static FakeEvent state(int32_t code) { return {1, code, std::nullopt}; }
    static FakeEvent stanza(std::optional<QByteArray> text) { return {2, 0, std::move(text)}; }
    static FakeEvent error(int32_t code, std::optional<QByteArray> text) { return {3, code, std::move(text)}; }
    static FakeEvent unknown(int32_t kind) { return {kind, 0, std::nullopt}; }
};

// A text the library hands out: bytes, and the count it reports (may differ, to test that the
// binding reads exactly count bytes).
struct FakeText {
    std::optional<QByteArray> bytes; // nullopt: a null pointer
    std::optional<uint32_t> count;   // nullopt: bytes->size()
};

struct FakeTransport {
    // What create received, copied out of the record during the call.
    QByteArray host, serverName, thirdText, path, extraCaFile;
    bool serverNameNull = false, thirdTextNull = false, extraCaFileNull = false;
    bool textsTerminated = true; // every non-null text had its zero byte right after count
    quint16 port = 0;
    quint32 settingA = 0, settingB = 0;
    int32_t flag = 0;
    QByteArray rawRecord; // the 88 bytes as given

    // Script.
    std::deque<FakeEvent> events;
    int32_t connectStatus = 0;
    int32_t sendStatus = 0;
    int32_t pingStatus = 0;
    FakeText lastError;
    FakeText resolvedHost;
    bool throwOnPoll = false; // poll raises, as a broken binding layer might
    int32_t wakeFd = -1;      // the wake descriptor handed out; the test owns it

    // Record.
    QList<QByteArray> sent;
    int connectCalls = 0, disconnectCalls = 0, destroyCalls = 0, pollCalls = 0, clearCalls = 0;
    int lastErrorCalls = 0, dropCalls = 0, pingCalls = 0;
    int callsAfterDestroy = 0;
};

class FakeTransportLibrary {
public:
    FakeTransportLibrary();
    ~FakeTransportLibrary();
    FakeTransportLibrary(const FakeTransportLibrary &) = delete;
    FakeTransportLibrary &operator=(const FakeTransportLibrary &) = delete;

    static sorvo::TransportApi table();

    // When set, create returns a null handle.
    bool refuseCreate = false;
    int createCalls = 0;

    // Every handle made, in order; they stay alive (destroyed ones marked) until the library goes.
    const std::vector<std::unique_ptr<FakeTransport>> &transports() const { return transports_; }
    FakeTransport *last() const { return transports_.empty() ? nullptr : transports_.back().get(); }
    static FakeTransport *of(SorvoTransport *handle);

    static FakeTransportLibrary *active();

private:
    friend struct FakeEntryPoints;
    std::vector<std::unique_ptr<FakeTransport>> transports_;
};
