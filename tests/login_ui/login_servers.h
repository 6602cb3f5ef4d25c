// The testbed's sign-in servers as the login tests start them: kdrm-authserver (the direct
// account's) and kdrm-ssoserver (the SSO platform's), each a child process on a free
// loopback port, and the client files that point an account at them.
#pragma once

#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "child_server.h"
#include "hex_text.h"

namespace login_ui_test {

// The password of every account the servers know.
inline constexpr char kPassword[] = "right horse";

// The 16 bytes of the MD5 digest of `text`, and their hexadecimal form.
inline std::string Md5(const std::string& text) {
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

inline std::string Md5Hex(const std::string& text) { return Hex(Md5(text)); }

inline void WriteHostFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A server child process and the port its startup line named (0: it did not start).
struct TestServer {
    std::unique_ptr<kdrm_test::ChildServer> process;
    int port = 0;
    std::string line;  // its startup line
};

inline TestServer StartServer(const std::vector<std::string>& argv, const std::string& lead) {
    TestServer server;
    server.process = std::make_unique<kdrm_test::ChildServer>(argv);
    server.line = server.process->ReadLine(30000);
    if (server.line.rfind(lead, 0) == 0) server.port = std::atoi(server.line.c_str() + lead.size());
    return server;
}

// The test-only key the server signs with; the client's key file holds its public half.
inline std::string AuthServerKey() {
    return std::string(KDRM_TEST_SOURCE_DIR) + "/testbed/kdrm-authserver/test-only-demo-key.pem";
}

// kdrm-authserver on 127.0.0.1 with account 10001 (and `extra` options); its files in `dir`.
inline TestServer StartAuthServer(const std::string& dir, const std::vector<std::string>& extra = {}) {
    const std::string accounts = dir + "/accounts.txt";
    WriteHostFile(accounts, "10001 " + Md5Hex(kPassword) + " 10001 x300\n");
    std::vector<std::string> argv = {KDRM_AUTHSERVER_PATH, "--key", AuthServerKey(), "--listen",
                                     "127.0.0.1:0", "--accounts", accounts, "--public-key",
                                     dir + "/public.pem", "--timeout", "3000"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return StartServer(argv, "kdrm-authserver listening 127.0.0.1:");
}

// "config\APServer.xml" naming 127.0.0.1 and `port`.
inline std::string ApServerXml(int port) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Server><APServer count=\"1\">"
           "<Server1 host=\"127.0.0.1\"/><portlist count=\"1\" port1=\"" +
           std::to_string(port) + "\"/></APServer></Server>\n";
}

// Writes the direct account's key file for the server's key to `path`.
inline bool WriteApClientDat(const std::string& path) {
    const std::string command =
        std::string(KDRM_APCLIENT_DAT_PATH) + " '" + AuthServerKey() + "' '" + path + "' >/dev/null";
    return std::system(command.c_str()) == 0;
}

// kdrm-ssoserver with 10001 ("Alice") and 10002 ("Bob"), services 26 (the client's) and 27
// below it; `alice` adds keys to Alice's record, `top` to the whole configuration (JSON
// text, each ending in a comma). Its configuration in `dir`, its certificate to
// `certificate`.
inline TestServer StartSsoServer(const std::string& dir, const std::string& certificate,
                                 const std::string& alice = "", const std::string& top = "") {
    const std::string md5 = Md5Hex(kPassword);
    const std::string json =
        "{\"services\": {\"26\": 1000, \"27\": 500}, "
        "\"wrong_password_reason\": \"密码错误，请重新输入\", " + top +
        "\"accounts\": ["
        "{\"uin\": 10001, \"texts\": [\"10001\"], \"nick\": \"Alice\", \"password_md5\": \"" + md5 +
        "\"" + alice + "},"
        "{\"uin\": 10002, \"texts\": [\"10002\"], \"nick\": \"Bob\", \"password_md5\": \"" + md5 +
        "\"}]}";
    const std::string config = dir + "/sso.json";
    WriteHostFile(config, json);
    return StartServer({KDRM_SSOSERVER_PATH, "--accounts", config, "--certificate-out", certificate},
                       "kdrm-ssoserver listening 127.0.0.1:");
}

// Keys of Alice's record (for StartSsoServer) asking for a verify code: the picture `png`
// (bytes) and the code that passes.
inline std::string VerifyPictureKeys(const std::string& png, const std::string& code) {
    return ", \"verify_pic\": {\"png\": \"" + Hex(png) + "\", \"code\": \"" + code + "\"}";
}

// Keys of Alice's record asking for password protection: one item of `method` holding
// `content`, the answer bytes that pass, and the card picture (bytes) the server sends.
inline std::string GuardKeys(int method, const std::string& content, const std::string& answer,
                             const std::string& picture = "") {
    const std::string m = std::to_string(method);
    return ", \"guard\": {\"proposed\": " + m + ", \"items\": [{\"id\": " + m +
           ", \"use\": 2, \"content\": \"" + Hex(content) + "\"}], \"answer\": {\"method\": " + m +
           ", \"bytes\": \"" + Hex(answer) + "\"}, \"picture\": \"" + Hex(picture) + "\"}";
}

// The card item: kind 1 (a picture), the coordinates "A1 B2" and the signature "SIG", with
// big-endian u16 lengths; and the answer the server wants for `digits`: their length byte,
// the digits, the signature with its length.
inline std::string CardItem() {
    return std::string("\x01\x00\x05", 3) + "A1 B2" + std::string("\x00\x03", 2) + "SIG";
}
inline std::string CardAnswer(const std::string& digits) {
    return std::string(1, static_cast<char>(digits.size())) + digits +
           std::string("\x00\x03", 2) + "SIG";
}

// "SSOPlatform.ini" naming 127.0.0.1 and `port`, the certificate file "server.pem" beside it.
inline std::string SsoPlatformIni(int port, int readTimeoutMs = 5000) {
    return "[Server]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(port) +
           "\r\nConnectTimeout=2000\r\nReadTimeout=" + std::to_string(readTimeoutMs) +
           "\r\nCertificate=server.pem\r\n";
}

}  // namespace login_ui_test
