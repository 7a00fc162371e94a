// Asks Windows whether it trusts a signed file, as the consent prompt of an
// elevated program does, for the signing test (tests/signing/run.sh).
//
//   trustcheck.exe verify FILE    prints WinVerifyTrust's answer for FILE with
//                                 WINTRUST_ACTION_GENERIC_VERIFY_V2 as
//                                 "0x%08x" and exits 0 whatever it was
//   trustcheck.exe trust CERT     adds the DER certificate CERT to the local
//                                 machine's trusted roots (of this prefix)
//
// Exit codes: 0 done, 2 usage, 3 the certificate could not be read or added.
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

LONG Verify(const std::wstring& Path) {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = Path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // The state the verification kept must be given back whatever it answered.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return result;
}

bool Trust(const std::wstring& Path) {
    HANDLE file = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::vector<BYTE> der(GetFileSize(file, nullptr));
    DWORD read = 0;
    const bool ok = !der.empty() && ReadFile(file, der.data(), static_cast<DWORD>(der.size()), &read, nullptr) &&
                    read == der.size();
    CloseHandle(file);
    if (!ok) return false;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!store) return false;
    const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                        static_cast<DWORD>(der.size()),
                                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(store, 0);
    return added != FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    const std::wstring command = argv[1];
    if (command == L"verify") {
        std::printf("0x%08lx\n", static_cast<unsigned long>(Verify(argv[2])));
        return 0;
    }
    if (command == L"trust") return Trust(argv[2]) ? 0 : 3;
    return 2;
}
