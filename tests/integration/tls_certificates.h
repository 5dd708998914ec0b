#pragma once
// Certificates a test makes for itself with the openssl program: a
// self-signed certificate for 127.0.0.1 (or another subject), and the same
// made already expired. The test trusts them through a CA file of its own.
#include <filesystem>
#include <string>

#include "platform/run_program.h"

struct TTestCertificate {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

// subjectAltName: "IP:127.0.0.1", "DNS:elsewhere.invalid" ...; expired makes
// one whose validity ended a day ago. Empty paths when openssl failed.
inline TTestCertificate MakeTestCertificate(const std::filesystem::path &folder, const std::string &name,
                                            const std::string &subjectAltName, bool expired = false)
{
    TTestCertificate made{folder / (name + ".pem"), folder / (name + ".key")};
    const std::string fresh = (folder / (name + ".fresh.pem")).string();
    std::string said;
    int status = platform::RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                       "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=" + name, "-days", "2",
                                       "-addext", "subjectAltName=" + subjectAltName, "-keyout", made.key.string(),
                                       "-out", expired ? fresh : made.certificate.string()},
                                      &said);
    // Re-signed with its validity ending a day before it began: "expired"
    // to any check made now.
    if (status == 0 && expired)
        status = platform::RunProgram({"/usr/bin/openssl", "x509", "-in", fresh, "-signkey", made.key.string(),
                                       "-days", "-1", "-out", made.certificate.string()},
                                      &said);
    if (status != 0)
        return {};
    return made;
}

// The nginx directives that serve https with certificate.
inline std::string NginxTlsDirectives(const TTestCertificate &certificate, const std::string &protocols = "TLSv1.2 TLSv1.3")
{
    return "    ssl_certificate " + certificate.certificate.string() + ";\n    ssl_certificate_key " +
           certificate.key.string() + ";\n    ssl_protocols " + protocols + ";\n";
}
