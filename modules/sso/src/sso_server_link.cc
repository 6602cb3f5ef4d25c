// One request to the server: TCP through the request's proxy when it names one, TLS with the
// pinned certificate, one frame each way. Every failure becomes a network failure (error
// type 1) of the request's event, and the journal says why.
#include "sso_server_link.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "handshake.h"
#include "sso_answer.h"
#include "plat/file.h"
#include "plat/socket.h"
#include "plat/wipe.h"

namespace sso {

namespace {

// Deadline::Wait never blocks longer than this slice, so a stopping core is noticed within about
// 50 ms. For example, 120 ms left is waited as 50, 50 and 20.
constexpr int kSlice = 50;  // ms between looks at whether the core is ending

using Clock = std::chrono::steady_clock;

// Thrown for every failure on the way to the server. ExchangeWithServer catches it, writes `why`
// to the journal, and turns it into the failure event; "ended" is the one exception.
struct Failed {
    std::string why;
};

// A single deadline covers the proxy handshake, the TLS handshake, the request and the whole
// answer. It starts after the connect, which has its own timeout.
class Deadline {
public:
    Deadline(Core& core, std::uint32_t ms) : core_(core), end_(Clock::now() + std::chrono::milliseconds(ms)) {}
    // Waits for the socket in `direction` in slices; false on the deadline or the core's end.
    bool Wait(plat::SOCKET s, int direction) const {
        for (;;) {
            // A stopping core aborts the exchange with "ended" at the start of each slice, not
            // only at the deadline.
            if (core_.stopping()) throw Failed{"ended"};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
            if (left <= 0) return false;
            // The wait is capped at what is left of the deadline.
            const int ready = plat::WaitSocket(s, direction, static_cast<int>(std::min<long long>(left, kSlice)));
            // A zero result means the slice ran out, so the loop checks again. A negative result,
            // an error, returns false just like the deadline.
            if (ready != 0) return ready > 0;
        }
    }

private:
    Core& core_;
    Clock::time_point end_;
};

// Closes the socket on every exit from Talk, including thrown failures.
struct SocketCloser {
    plat::SOCKET s;
    ~SocketCloser() {
        if (s != plat::INVALID_SOCKET) plat::closesocket(s);
    }
};

struct Proxy {
    std::uint8_t type = 0;
    std::string address, user, password;
    std::uint16_t port = 0;
    // The password is wiped when the proxy settings go out of scope, including when a failure is
    // thrown.
    ~Proxy() { plat::Wipe(password); }
};

bool ReadProxy(const Record& request, Proxy* proxy) {
    const Record* data = GetRecord(request, u"dataRequest");
    const Record* p = data != nullptr ? GetRecord(*data, u"dataProxyData") : nullptr;
    if (p == nullptr) return false;
    GetU8(*p, u"cProxy_Type", &proxy->type);
    // Only type 1 (SOCKS5) and type 4 (HTTP) count as a proxy. A missing or other type means a
    // direct connection to the server.
    if (proxy->type != 1 && proxy->type != 4) return false;
    std::u16string text;
    if (GetString(*p, u"strProxy_Addr", &text)) proxy->address = ToUtf8(text);
    if (GetString(*p, u"strProxy_UserName", &text)) proxy->user = ToUtf8(text);
    if (GetString(*p, u"strProxy_Password", &text)) proxy->password = ToUtf8(text);
    plat::Wipe(text);
    // A port of any type other than kU16 is ignored, which leaves port 0, and Connect then refuses
    // it.
    if (const Value* port = p->Find(u"wProxy_Port"); port != nullptr && port->type == Type::kU16) {
        proxy->port = static_cast<std::uint16_t>(port->number);
    }
    return true;
}

plat::SOCKET Connect(const std::string& host, std::uint16_t port, std::uint32_t timeoutMs) {
    plat::SOCKADDR_IN address{};
    address.sin_family = plat::kAfInet;
    address.sin_port = plat::HostToNet16(port);
    address.sin_addr = plat::inet_addr(host.c_str());
    // Only numeric IPv4 addresses are taken; no name is looked up. Port 0 is refused here as well.
    if (address.sin_addr == plat::kInaddrNone || port == 0) throw Failed{"address " + host + " is no IPv4 address"};
    plat::SOCKET s = plat::socket(plat::kAfInet, plat::kSockStream, plat::kIpProtoTcp);
    if (s == plat::INVALID_SOCKET) throw Failed{"no socket"};
    if (plat::ConnectWithTimeout(s, &address, static_cast<int>(timeoutMs)) != 0) {
        const auto error = plat::WSAGetLastError();
        plat::closesocket(s);
        throw Failed{"connect to " + host + ":" + std::to_string(port) + " failed (" +
                     std::to_string(error) + ")"};
    }
    // From here on the socket is non-blocking, so every send and receive may report WSAEWOULDBLOCK
    // and waits through the Deadline.
    plat::SetNonBlocking(s, true);
    return s;
}

void SendAll(plat::SOCKET s, const std::string& bytes, const Deadline& deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const int n = plat::send(s, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (plat::WSAGetLastError() != plat::WSAEWOULDBLOCK || !deadline.Wait(s, plat::kWaitWrite)) {
            throw Failed{"proxy send failed"};
        }
    }
}

void ProxyHandshake(plat::SOCKET s, const Proxy& proxy, const Settings& settings,
                    const Deadline& deadline) {
    // Type 4 means HTTP and anything else reaching here means SOCKS5. Either way the proxy is
    // asked to connect to the configured server, not to the proxy's own address.
    std::unique_ptr<CHandshake> handshake =
        proxy.type == 4 ? MakeHttpHandshake(settings.host, settings.port, proxy.user, proxy.password)
                        : MakeSocks5Handshake(settings.host, settings.port, proxy.user, proxy.password);
    SendAll(s, handshake->Start(), deadline);
    std::string in, out;
    for (;;) {
        std::int32_t error = 0;
        const HandshakeStep step = handshake->Feed(&in, &out, &error);
        // Feed consumes from `in` and may fill `out`. Any step other than done, fail or send means
        // more bytes are needed, and they are received below.
        if (step == HandshakeStep::kDone) {
            // Bytes left over after the proxy's reply would belong to the TLS stream, and they are
            // refused.
            if (!in.empty()) throw Failed{"proxy sent bytes before the server"};
            return;
        }
        if (step == HandshakeStep::kFail) throw Failed{"proxy refused (" + std::to_string(error) + ")"};
        if (step == HandshakeStep::kSend) {
            SendAll(s, out, deadline);
            out.clear();
            continue;
        }
        char buffer[1024];
        const int n = plat::recv(s, buffer, sizeof buffer, 0);
        if (n > 0) {
            in.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            throw Failed{"proxy closed the connection"};
        } else if (plat::WSAGetLastError() != plat::WSAEWOULDBLOCK || !deadline.Wait(s, plat::kWaitRead)) {
            throw Failed{"proxy did not answer in time"};
        }
    }
}

// TLS over the platform's socket calls, which never raise SIGPIPE (OpenSSL's own socket
// BIO writes with write(), and a peer that went away would end the host process).
int BioWrite(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    const int n = plat::send(static_cast<plat::SOCKET>(BIO_get_fd(bio, nullptr)), data, length, 0);
    if (n < 0 && plat::WSAGetLastError() == plat::WSAEWOULDBLOCK) BIO_set_retry_write(bio);
    return n;
}

int BioRead(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    const int n = plat::recv(static_cast<plat::SOCKET>(BIO_get_fd(bio, nullptr)), data, length, 0);
    if (n < 0 && plat::WSAGetLastError() == plat::WSAEWOULDBLOCK) BIO_set_retry_read(bio);
    return n;
}

// The socket is kept in the BIO's data pointer. SET_FD stores it and marks the BIO ready, and
// GET_FD reads it back for BioRead and BioWrite.
long BioControl(BIO* bio, int command, long number, void* pointer) {
    switch (command) {
    case BIO_C_SET_FD:
        BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(*static_cast<int*>(pointer))));
        BIO_set_init(bio, 1);
        return 1;
    case BIO_C_GET_FD: {
        const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
        if (pointer != nullptr) *static_cast<int*>(pointer) = fd;
        return fd;
    }
    // A flush reports success because the writes go straight to the socket. Every other control
    // command reports 0, which is unsupported.
    case BIO_CTRL_FLUSH: return 1;
    default: (void)number; return 0;
    }
}

std::once_flag g_methodOnce;
BIO_METHOD* g_method = nullptr;  // freed at the module's unload

BIO* SocketBio(plat::SOCKET s) {
    // The method is made once per process. If making it fails, `g_method` stays null and every
    // later call returns null, which Talk reports as "no TLS connection".
    std::call_once(g_methodOnce, [] {
        g_method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kdrm socket");
        if (g_method == nullptr) return;
        BIO_meth_set_write(g_method, &BioWrite);
        BIO_meth_set_read(g_method, &BioRead);
        BIO_meth_set_ctrl(g_method, &BioControl);
    });
    if (g_method == nullptr) return nullptr;
    BIO* bio = BIO_new(g_method);
    if (bio != nullptr) {
        int fd = s;
        BIO_ctrl(bio, BIO_C_SET_FD, 0, &fd);
    }
    return bio;
}

struct SslFree {
    void operator()(SSL* p) const { SSL_free(p); }
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
    void operator()(X509* p) const { X509_free(p); }
};

std::unique_ptr<X509, SslFree> LoadPinned(const std::u16string& path) {
    std::string pem;
    // The certificate file is limited to 64 KiB. A missing path or a failed read ends the exchange
    // before any connection is made.
    if (path.empty() || !plat::ReadWholeFile(path.c_str(), &pem, 1 << 16)) {
        throw Failed{"no pinned certificate"};
    }
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr) throw Failed{"the pinned certificate is unreadable"};
    return std::unique_ptr<X509, SslFree>(cert);
}

// Drives one TLS call on the non-blocking socket until it completes.
template <class Call>
void Drive(SSL* ssl, plat::SOCKET s, const Deadline& deadline, const char* what, Call call) {
    for (;;) {
        ERR_clear_error();
        const int r = call();
        if (r > 0) return;
        const int error = SSL_get_error(ssl, r);
        int direction = -1;
        if (error == SSL_ERROR_WANT_READ) direction = plat::kWaitRead;
        if (error == SSL_ERROR_WANT_WRITE) direction = plat::kWaitWrite;
        if (direction < 0) throw Failed{std::string(what) + " failed"};
        if (!deadline.Wait(s, direction)) throw Failed{std::string(what) + " timed out"};
    }
}

void ReadExactly(SSL* ssl, plat::SOCKET s, const Deadline& deadline, char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        std::size_t chunk = 0;
        Drive(ssl, s, deadline, "reading the answer", [&] {
            return SSL_read_ex(ssl, out + got, n - got, &chunk);
        });
        got += chunk;
    }
}

// The answer frame of the server to `request`.
Record Talk(Core& core, const Job& job, const Record& request) {
    const Settings& settings = core.settings();
    const auto pinned = LoadPinned(settings.certificate);
    Proxy proxy;
    // The proxy is read from the job's own request, which still holds the password. The copy sent
    // to the server has it removed.
    const bool viaProxy = ReadProxy(job.request, &proxy);
    SocketCloser socket{viaProxy ? Connect(proxy.address, proxy.port, settings.connectMs)
                                 : Connect(settings.host, settings.port, settings.connectMs)};
    const Deadline deadline(core, settings.readMs);
    if (viaProxy) ProxyHandshake(socket.s, proxy, settings, deadline);

    // A new context per exchange, whose only trust anchor is the pinned certificate.
    std::unique_ptr<SSL_CTX, SslFree> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) throw Failed{"no TLS context"};
    // TLS versions below 1.2 are refused.
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), pinned.get());
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
    BIO* bio = SocketBio(socket.s);
    if (!ssl || bio == nullptr) throw Failed{"no TLS connection"};
    // The SSL object owns the BIO from here, and SSL_free releases it.
    SSL_set_bio(ssl.get(), bio, bio);
    Drive(ssl.get(), socket.s, deadline, "the TLS handshake", [&] { return SSL_connect(ssl.get()); });
    // Only the pinned certificate itself is accepted, not another one it might vouch for.
    std::unique_ptr<X509, SslFree> peer(SSL_get1_peer_certificate(ssl.get()));
    if (!peer || X509_cmp(peer.get(), pinned.get()) != 0) throw Failed{"the server's certificate is not the pinned one"};

    std::string body;
    if (!Encode(request, &body)) throw Failed{"request too large"};
    // The body is sent behind a header that gives its length.
    std::string frame = FrameHeader(static_cast<std::uint32_t>(body.size())) + body;
    plat::Wipe(body);
    std::size_t written = 0;
    Drive(ssl.get(), socket.s, deadline, "sending the request",
          [&] { return SSL_write_ex(ssl.get(), frame.data(), frame.size(), &written); });
    plat::Wipe(frame);

    unsigned char header[kFrameHeaderBytes];
    ReadExactly(ssl.get(), socket.s, deadline, reinterpret_cast<char*>(header), kFrameHeaderBytes);
    std::uint32_t length = 0;
    // FrameBodyLength decides whether the announced length is accepted, before any buffer is
    // allocated for the body.
    if (!FrameBodyLength(header, &length)) throw Failed{"answer of " + std::to_string(length) + " bytes refused"};
    std::string answer(length, '\0');
    ReadExactly(ssl.get(), socket.s, deadline, answer.data(), length);
    Record record;
    std::string why;
    const bool ok = Decode(answer, &record, &why);
    plat::Wipe(answer);
    if (!ok) throw Failed{"answer is no record (" + why + ")"};
    return record;
}

}  // namespace

// Called from the module's unload.
void FreeServerLink() {
    if (g_method != nullptr) BIO_meth_free(g_method);
    g_method = nullptr;
}

// Returns the kind of event to raise and fills `payload`. A failure gives the job's own kind with
// an error-type-1 payload, and an abort by a stopping core gives 0.
std::uint32_t ExchangeWithServer(Core& core, const Job& job, Record* payload) {
    const Settings& settings = core.settings();
    const std::string tag = "request " + std::to_string(job.id) + ": ";
    // Without a host and port no connection is tried, and the job fails at once as a network
    // failure.
    if (settings.host.empty() || settings.port == 0) {
        Journal(tag + "no server set; failed");
        *payload = FailureFor(job, 1, u"");
        return job.kind;
    }
    // What the server gets: the request without the proxy's password, which is the proxy's
    // business alone; and for a sign-in without credential bytes (whatever its type, as a
    // cross request after a remembered sign-in), the grant the platform holds.
    Record request = job.request;
    if (Value* data = request.Find(u"dataRequest"); data != nullptr && data->type == Type::kRecord) {
        if (Value* proxy = data->record.Find(u"dataProxyData"); proxy != nullptr && proxy->type == Type::kRecord) {
            proxy->record.Remove(u"strProxy_Password");
        }
    }
    std::string credential;
    std::uint32_t uin = 0;
    // A missing or empty credential buffer counts as no credential.
    const bool noCredential = !GetBuffer(request, u"bufCredential", &credential) || credential.empty();
    plat::Wipe(credential);
    // A held grant is only looked up for an account that parses as a number. Follow-ups from
    // SubmitFor always qualify, and a ticket request qualifies when its account text is numeric.
    if (noCredential && ParseAccountNumber(job.account, &uin)) {
        std::string grant;
        if (HeldGrant(core.state(), uin, &grant)) request.Put(u"bufGrant", Value::Buffer(std::move(grant)));
    }
    try {
        Record record = Talk(core, job, request);
        ServerAnswer answer;
        std::string why;
        // ReadServerAnswer checks the answer against the job's service, and when it refuses the
        // answer its reason is journalled like any other failure.
        const bool read = ReadServerAnswer(record, job.service, &answer, &why);
        if (!read) throw Failed{why};
        const ServerGrant& g = answer.grant;
        // Only a ticket that NoteTicket stored is also noted against the job's handle.
        if (answer.hasGrant && NoteTicket(core.state(), g.uin, job.account, g.nick, g.service, g.priority, g.bytes)) {
            core.NoteService(job.handle, g.service);
        }
        plat::Wipe(answer.grant.bytes);
        Journal(tag + "answered with event " + std::to_string(answer.kind));
        *payload = std::move(answer.event);
        return answer.kind;
    } catch (const Failed& failed) {
        Journal(tag + failed.why);
        // A stopping core gets no event: `payload` is left as it was and 0 is returned.
        if (failed.why == "ended") return 0;
        *payload = FailureFor(job, 1, u"");
        return job.kind;
    }
}

}  // namespace sso
