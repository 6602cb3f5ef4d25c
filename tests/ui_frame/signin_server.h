// The direct account's side of the UI frame's walks: this program's registry serves the login
// core and the direct account, and a test authentication server on 127.0.0.1, .2 and .3 (one
// port) signs the accounts in, its port and key written into the test's client.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/ap_account.h"
#include "ap_account_fixture.h"
#include "framework/registry.h"
#include "login/login_core.h"

namespace ui_frame_test {

// A ticket with a zero byte inside, as the server hands out.
inline const std::string kWalkTicket =
    std::string(120, 't') + std::string(1, '\0') + std::string(179, 'u');

// Registers the login core and the direct account in this program's registry (once).
inline void RegisterSignInClasses() {
    static const bool registered = [] {
        RegisterComponentCreator(CID_LOGIN, &CreateComponentInstance<CLogin>);
        RegisterComponentCreator(CID_AP_ACCOUNT, &CreateComponentInstance<account::CAPAccount>);
        return true;
    }();
    (void)registered;
}

// Starts `server` with `accounts`; `write(rel, text)` writes the client's files that name it
// (config\APClient.dat, config\APServer.xml).
template <class Write>
void StartSignInServer(authserver::AuthServer* server,
                       std::vector<authserver::Account> accounts, Write write) {
    authserver::Options options;
    options.listeners = {{"127.0.0.1", 0}, {"127.0.0.2", -1}, {"127.0.0.3", -1}};
    options.ioTimeoutMs = 3000;
    options.accounts = std::move(accounts);
    std::string error;
    ASSERT_TRUE(server->Start(options, &error)) << error;
    write("client\\config\\APClient.dat", ap_account_test::Encipher(server->PublicKeyPem()));
    write("client\\config\\APServer.xml",
          "<Server><APServer count=\"2\"><Server1 host=\"127.0.0.2\"/>"
          "<Server2 host=\"127.0.0.3\"/><portlist count=\"1\" port1=\"" +
              std::to_string(server->Ports().at(0)) + "\"/></APServer></Server>");
}

}  // namespace ui_frame_test
