#pragma once
#include <QByteArray>
#include <QProcess>
#include <QStringList>

// AES-CBC with a zero IV and no padding through the openssl command line, so that tests
// encrypt and decrypt SIA DC-09 frames without the receiver's own code.
inline QByteArray AesOpenssl(bool cifrar, const QByteArray& claveHex, const QByteArray& datos) {
    QProcess p;
    QStringList args{"enc", QString("-aes-%1-cbc").arg(claveHex.size() * 4), "-K", QString::fromLatin1(claveHex),
                     "-iv", QString(32, '0'), "-nopad"};
    if (!cifrar)
        args << "-d";
    p.start("openssl", args);
    p.waitForStarted();
    p.write(datos);
    p.closeWriteChannel();
    p.waitForFinished();
    return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray("openssl failed");
}

// The encrypted part of a frame: a pad, "|" and the text, in whole blocks, as upper-case hex.
inline QByteArray CifraDC09(const QByteArray& claveHex, const QByteArray& texto) {
    const QByteArray claro = QByteArray(16 - (texto.size() + 1) % 16, 'x') + '|' + texto;
    return AesOpenssl(true, claveHex, claro).toHex().toUpper();
}
