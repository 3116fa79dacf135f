// A session manager of the smallest kind, for the logout journeys: it takes
// XSMP clients, and on SIGUSR1 asks each of them to save itself for a
// shutdown with leave to talk to the user (as a logout does), then does what
// each answers: the end called off, or the client told to die. On SIGUSR2
// it calls a shutdown under way off itself, as the session's own Cancel
// does while a client still talks to the user; that shutdown's answers
// then change nothing. It prints
// every step on standard output, one line each, for the journey to read:
//
//     listening SESSION_MANAGER-value
//     registered | interact-request | interact-done cancel=0|1 |
//     save-yourself-done success=0|1 | shutdown-cancelled | die | closed
//
// Clients are let in without authentication: only the journey's own
// programs know where it listens.

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

struct Client {
    SmsConn sms = nullptr;
    IceConn ice = nullptr;
    bool cancelled = false;   // in the shutdown under way
    bool shuttingDown = false;
};

std::vector<Client*> clients;
std::vector<IceConn> connections;   // accepted, clients or not yet
volatile sig_atomic_t logoutAsked = 0;
volatile sig_atomic_t cancelAsked = 0;

void Say(const char* what, int value = -1)
{
    if (value < 0)
        std::printf("%s\n", what);
    else
        std::printf("%s=%d\n", what, value);
    std::fflush(stdout);
}

Status RegisterClient(SmsConn sms, SmPointer data, char* /*previousId*/)
{
    char* id = SmsGenerateClientID(sms);
    const Status ok = SmsRegisterClientReply(sms, id);
    std::free(id);
    (void)data;
    Say("registered");
    return ok;
}

void InteractRequest(SmsConn sms, SmPointer, int)
{
    Say("interact-request");
    SmsInteract(sms);
}

void InteractDone(SmsConn, SmPointer data, Bool cancel)
{
    Say("interact-done cancel", cancel ? 1 : 0);
    static_cast<Client*>(data)->cancelled = cancel;
}

void SaveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}

void SaveYourselfPhase2Request(SmsConn sms, SmPointer)
{
    SmsSaveYourselfPhase2(sms);
}

// One client: the shutdown goes on or stops on its word alone.
void SaveYourselfDone(SmsConn sms, SmPointer data, Bool success)
{
    Say("save-yourself-done success", success ? 1 : 0);
    Client* client = static_cast<Client*>(data);
    if (!client->shuttingDown)
        return;   // called off already
    client->shuttingDown = false;
    if (client->cancelled) {
        client->cancelled = false;
        SmsShutdownCancelled(sms);
        Say("shutdown-cancelled");
    } else {
        SmsDie(sms);
        Say("die");
    }
}

void Drop(IceConn ice)
{
    const auto client = std::find_if(clients.begin(), clients.end(), [ice](Client* c) { return c->ice == ice; });
    if (client != clients.end()) {
        SmsCleanUp((*client)->sms);
        delete *client;
        clients.erase(client);
        Say("closed");
    }
    std::erase(connections, ice);
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
}

void CloseConnection(SmsConn sms, SmPointer, int count, char** reasons)
{
    SmFreeReasons(count, reasons);
    Drop(SmsGetIceConnection(sms));
}

void SetProperties(SmsConn, SmPointer, int count, SmProp** props)
{
    for (int i = 0; i < count; ++i)
        SmFreeProperty(props[i]);
    std::free(props);
}

void DeleteProperties(SmsConn, SmPointer, int count, char** names)
{
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    std::free(names);
}

void GetProperties(SmsConn sms, SmPointer)
{
    SmsReturnProperties(sms, 0, nullptr);
}

Status NewClient(SmsConn sms, SmPointer, unsigned long* mask, SmsCallbacks* callbacks, char**)
{
    auto* client = new Client;
    client->sms = sms;
    client->ice = SmsGetIceConnection(sms);
    clients.push_back(client);
    *mask = ~0ul;
    callbacks->register_client = {RegisterClient, client};
    callbacks->interact_request = {InteractRequest, client};
    callbacks->interact_done = {InteractDone, client};
    callbacks->save_yourself_request = {SaveYourselfRequest, client};
    callbacks->save_yourself_phase2_request = {SaveYourselfPhase2Request, client};
    callbacks->save_yourself_done = {SaveYourselfDone, client};
    callbacks->close_connection = {CloseConnection, client};
    callbacks->set_properties = {SetProperties, client};
    callbacks->delete_properties = {DeleteProperties, client};
    callbacks->get_properties = {GetProperties, client};
    return 1;
}

Bool LetIn(char*)
{
    return True;
}

// A client gone without a word: the connection is dropped, the program goes on.
void IgnoreIoError(IceConn) {}

} // namespace

int main()
{
    char error[256] = "";
    if (!SmsInitialize("kartolin-tests", "1.0", NewClient, nullptr, LetIn, sizeof error, error)) {
        std::fprintf(stderr, "SmsInitialize: %s\n", error);
        return 1;
    }
    int count = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error)) {
        std::fprintf(stderr, "IceListenForConnections: %s\n", error);
        return 1;
    }
    for (int i = 0; i < count; ++i)
        IceSetHostBasedAuthProc(listeners[i], LetIn);
    IceSetIOErrorHandler(IgnoreIoError);
    char* ids = IceComposeNetworkIdList(count, listeners);
    std::printf("listening %s\n", ids);
    std::fflush(stdout);
    std::free(ids);

    sigset_t asked, waiting;
    sigemptyset(&asked);
    sigaddset(&asked, SIGUSR1);
    sigaddset(&asked, SIGUSR2);
    sigprocmask(SIG_BLOCK, &asked, &waiting);
    struct sigaction onUsr1 = {};
    onUsr1.sa_handler = [](int) { logoutAsked = 1; };
    sigaction(SIGUSR1, &onUsr1, nullptr);
    struct sigaction onUsr2 = {};
    onUsr2.sa_handler = [](int) { cancelAsked = 1; };
    sigaction(SIGUSR2, &onUsr2, nullptr);

    for (;;) {
        std::vector<pollfd> fds;
        for (int i = 0; i < count; ++i)
            fds.push_back({IceGetListenConnectionNumber(listeners[i]), POLLIN, 0});
        const std::vector<IceConn> polled = connections;
        for (IceConn ice : polled)
            fds.push_back({IceConnectionNumber(ice), POLLIN, 0});
        // The signals come through only while waiting here.
        if (ppoll(fds.data(), fds.size(), nullptr, &waiting) < 0) {
            if (logoutAsked) {
                logoutAsked = 0;
                for (Client* c : clients) {
                    c->shuttingDown = true;
                    SmsSaveYourself(c->sms, SmSaveBoth, True, SmInteractStyleAny, False);
                }
            }
            if (cancelAsked) {
                cancelAsked = 0;
                for (Client* c : clients)
                    if (std::exchange(c->shuttingDown, false)) {
                        SmsShutdownCancelled(c->sms);
                        Say("shutdown-cancelled");
                    }
            }
            continue;
        }
        for (int i = 0; i < count; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            IceAcceptStatus accepted;
            IceConn ice = IceAcceptConnection(listeners[i], &accepted);
            if (!ice)
                continue;
            IceConnectStatus status;
            while ((status = IceConnectionStatus(ice)) == IceConnectPending)
                if (IceProcessMessages(ice, nullptr, nullptr) == IceProcessMessagesIOError)
                    break;
            if (status == IceConnectAccepted)
                connections.push_back(ice);
            else
                IceCloseConnection(ice);
        }
        for (std::size_t i = 0; i < polled.size(); ++i) {
            IceConn ice = polled[i];
            if (!(fds[count + i].revents & (POLLIN | POLLHUP | POLLERR))
                || std::find(connections.begin(), connections.end(), ice) == connections.end())
                continue;   // quiet, or closed meanwhile
            if (IceProcessMessages(ice, nullptr, nullptr) == IceProcessMessagesIOError)
                Drop(ice);
        }
    }
}
