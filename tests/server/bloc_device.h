#pragma once
// A peer on a device of its own (a store, a key store and a service), with the chat holder its
// window would read; the holder closes before the device goes.

#include "service_device.h"
#include "support/wait.h"

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/chat/chat_bloc_service.h"

#include <memory>

namespace varnel::test {

struct BlocDevice : ServiceDevice<CountingService> {
    std::unique_ptr<XmppChatBlocService> seam;
    std::unique_ptr<ChatBloc> bloc;

    BlocDevice(const TestServer &server, const QString &user) : ServiceDevice(server, user, QStringLiteral("desk"))
    {
        start();
        seam = std::make_unique<XmppChatBlocService>(*service);
        bloc = std::make_unique<ChatBloc>(*db, *seam);
    }
    ~BlocDevice()
    {
        await(bloc->close());
        bloc.reset();
        seam.reset();
    }
};

} // namespace varnel::test
