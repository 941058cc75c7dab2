/*
 * Opens the account calls library on demand and gives each account a call session.
 * withCallsOnDemand wraps an account factory so that a finished graph gets a catcher, which queues
 * call signals until ProgramCalls is open, then makes the session and hands the queue over. The
 * graph's closeFirst holds the catcher and closes it.
 */
#include "varnel/ui/app/program_calls.h"

#include "sorvo/log/log.h"
#include "sorvo/native/library_search.h"
#include "varnel/core/start/root_state.h"
#include "varnel/service/xmpp_service.h"

#include <utility>

namespace varnel::ui {

// Copied into fileName_ by each new ProgramCalls. Another name has an effect only if it is set
// before open() succeeds, as later calls return early.
const QString ProgramCalls::kLibraryFileName = QStringLiteral("libvarnel_ui_account_calls.so");

namespace {

const AccountCallsLibrary *openAccountCalls(const QString &fileName)
{
#ifdef VARNEL_UI_ACCOUNT_CALLS_LINKED
    Q_UNUSED(fileName);
    return varnel_ui_account_calls();
#else
    using Entry = const AccountCallsLibrary *(*)();
    QString why;
    // The symbol is looked up by its plain name, which works because the entry point is declared
    // extern "C".
    if (auto entry = reinterpret_cast<Entry>(sorvo::openLibrarySymbol(fileName, "varnel_ui_account_calls", &why)))
        return entry();
    sorvo::Log::warning(QStringLiteral("[call] calls not available: ") + why);
    return nullptr;
#endif
}

// One account's calls until its session exists: the first call signal, or the library opening
// for any other reason, makes the session; the signals caught until then are handed on to it.
class AccountCallCatcher final : public QObject {
public:
    AccountCallCatcher(XmppService &service, ProgramCalls &calls, AccountCallsOptions options, ChatBloc *bloc)
        : service_(&service), calls_(&calls), options_(std::move(options)), bloc_(bloc)
    {
        if (calls.isOpen()) {
            makeSession();
            return;
        }
        waiting_ = connect(&service, &XmppService::callSignals, this,
                           [this](const IncomingCallSignal &signal) { onEarlySignal(signal); });
        opened_ = connect(&calls, &ProgramCalls::opened, this, [this] { makeSession(); });
    }

    // Stops catching, and disposes of the session when there is one.
    QCoro::Task<> close()
    {
        // Set before anything is awaited, so a late opened() or signal cannot make a new session.
        // Exchanging session_ for null also means a second close() finds nothing to dispose of.
        closed_ = true;
        disconnect(waiting_);
        disconnect(opened_);
        std::shared_ptr<calls::CallSession> session = std::exchange(session_, {});
        if (!session || !calls_ || !calls_->library())
            co_return;
        QCoro::Task<> disposing = calls_->library()->dispose(std::move(session));
        co_await disposing;
    }

private:
    void onEarlySignal(const IncomingCallSignal &signal)
    {
        // Kept until the session exists, then handed on in the order they came: a signal that
        // arrives while the calls open (from whatever their opening runs) waits behind this one.
        early_.append(signal);
        // For a first signal, open() emits opened() before it returns, so makeSession may already
        // have run and emptied the queue of one; the call below then finds nothing to do. On
        // failure the connections stay, and the next signal tries again.
        if (!calls_ || (!calls_->isOpen() && !calls_->open())) {
            early_.clear();
            sorvo::Log::warning(QStringLiteral("[call] a call signal was dropped: calls are not available"));
            return;
        }
        makeSession();
    }

    void makeSession()
    {
        if (!session_) {
            if (closed_ || !service_ || !calls_ || !calls_->controller())
                return;
            // Disconnected before the session is made, because the session listens to the service
            // itself and would otherwise get later signals twice.
            disconnect(waiting_);
            disconnect(opened_);
            session_ = calls_->library()->makeSession(*service_, *calls_->controller(), options_, bloc_);
            // Published before the queue is handed over, so the window can find the session when
            // the first signal rings.
            if (options_.published)
                options_.published->publish(session_.get());
        }
        // Each signal leaves the queue before it is handed on, so a nested call cannot deliver it
        // again.
        while (!early_.isEmpty())
            calls_->library()->takeSignal(*session_, early_.takeFirst());
    }

    QPointer<XmppService> service_;
    QPointer<ProgramCalls> calls_;
    AccountCallsOptions options_;
    ChatBloc *bloc_ = nullptr;
    std::shared_ptr<calls::CallSession> session_;
    QList<IncomingCallSignal> early_;
    QMetaObject::Connection waiting_;
    QMetaObject::Connection opened_;
    bool closed_ = false;
};

std::function<QCoro::Task<>()> closing(std::shared_ptr<AccountCallCatcher> catcher)
{
    return [catcher]() { return catcher->close(); };
}

QCoro::Task<std::unique_ptr<AccountGraph>> makeWithCatcher(AccountFactory base, QPointer<ProgramCalls> calls,
                                                           AccountCallsOptions options, StoredCredentials credentials)
{
    // The factory is a by-value parameter, so it stays alive in this frame while the account is
    // being made.
    QCoro::Task<std::unique_ptr<AccountGraph>> making = base(std::move(credentials));
    std::unique_ptr<AccountGraph> graph = co_await making;
    if (graph && graph->service && calls) {
        auto catcher =
            std::make_shared<AccountCallCatcher>(*graph->service, *calls, std::move(options), graph->bloc.get());
        graph->closeFirst = closing(std::move(catcher));
    }
    co_return graph;
}

} // namespace

ProgramCalls::ProgramCalls(QObject *parent) : QObject(parent), ownsTones_(true) {}

ProgramCalls::ProgramCalls(calls::CallCubit &cubit, calls::CallTones *tones, QObject *parent)
    : QObject(parent), cubit_(&cubit), tones_(tones)
{
}

ProgramCalls::~ProgramCalls() = default;

bool ProgramCalls::open()
{
    if (library_)
        return true;
    const AccountCallsLibrary *library = openAccountCalls(fileName_);
    if (!library)
        return false;
    // A controller given to the constructor is kept; one made here belongs to ownedCubit_.
    if (!cubit_) {
        calls::CallCubit *made = library->makeController();
        ownedCubit_.reset(made);
        cubit_ = made;
    }
    if (ownsTones_)
        tones_ = library->tones();
    // Set after the controller and tones and before the signal: isOpen() turns true here, and
    // slots of opened() use both.
    library_ = library;
    emit opened();
    return true;
}

calls::CallTones *ProgramCalls::tones() const
{
    // Tones given to the constructor are also withheld until the library is open.
    return library_ ? tones_ : nullptr;
}

AccountFactory withCallsOnDemand(AccountFactory base, ProgramCalls &calls, AccountCallsOptions options)
{
    QPointer<ProgramCalls> holder(&calls);
    // The factory can run once per account, so base and options are copied for each run and not
    // moved out.
    return [base = std::move(base), holder, options = std::move(options)](StoredCredentials credentials) {
        return makeWithCatcher(base, holder, options, std::move(credentials));
    };
}

} // namespace varnel::ui
