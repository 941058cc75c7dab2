#pragma once
// One real native transport instance driven through the binding and the pump, with everything
// it posts collected for the test to wait on.

#include "sorvo/native/transport_ffi.h"
#include "support/wait.h"

#include <QList>
#include <QTest>

#include <functional>
#include <memory>

struct NativeSession {
    sorvo::NativeEventPort port;
    std::unique_ptr<sorvo::SorvoTransportNative> native;
    QList<sorvo::NativeEvent> events;

    NativeSession()
    {
        port.setListener([this](const sorvo::NativeEvent &event) { events.append(event); });
    }

    ~NativeSession()
    {
        if (native) {
            native->disconnect();
            native->destroy();
        }
    }

    // The pump's timer runs on `clock` (null: the system clock).
    bool open(const sorvo::NativeTransportConfig &config, sorvo::Clock *clock = nullptr)
    {
        native = sorvo::SorvoTransportNative::create(sorvo::TransportLibrary::system(), config, &port, clock);
        if (!native || native->connect() != 0)
            return false;
        native->startPolling();
        return true;
    }

    QList<int> states() const
    {
        QList<int> codes;
        for (const sorvo::NativeEvent &event : events) {
            if (event.kind == sorvo::NativeEventKind::state)
                codes.append(event.code);
        }
        return codes;
    }

    QString received() const
    {
        QString text;
        for (const sorvo::NativeEvent &event : events) {
            if (event.kind == sorvo::NativeEventKind::stanza)
                text += event.text;
        }
        return text;
    }

    const sorvo::NativeEvent *firstError() const
    {
        for (const sorvo::NativeEvent &event : events) {
            if (event.kind == sorvo::NativeEventKind::error)
                return &event;
        }
        return nullptr;
    }

    bool hasState(int code) const { return states().contains(code); }

    // Runs the event loop until the condition holds or the time is up.
    bool waitFor(const std::function<bool()> &condition, int timeoutMs = 15000)
    {
        return varnel::test::waitUntil(condition, std::chrono::milliseconds(timeoutMs));
    }

    QString describe() const
    {
        QStringList lines;
        for (const sorvo::NativeEvent &event : events)
            lines.append(QStringLiteral("%1 %2 %3").arg(toString(event.kind)).arg(event.code).arg(event.text));
        return lines.join(QLatin1Char('\n'));
    }
};
