#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

class RegistroLog;

// The AES keys of encrypted SIA DC-09 frames, one line per account in Kestavo.claves:
// "account=key", the key as 32, 48 or 64 hexadecimal digits. Keys never reach the log.
class ClavesSIA {
public:
    // The lines that parse; blank lines and "#" comments are skipped, the numbers of the
    // others go to `malas`. Accounts are kept in upper case.
    static QHash<QByteArray, QByteArray> LeeTexto(QByteArrayView texto, QList<int>* malas);

    // Reads the file again when its size, time, mode or owner changed since the last look. A
    // link, a file owned by another account or one that group or others may read or write is
    // refused (no keys) with one log line. Once keys are read the process leaves no core dump.
    void Revisa(RegistroLog& log);
    // The key of an account, or empty.
    QByteArray Clave(const QByteArray& cuenta) const { return claves.value(cuenta.toUpper()); }
    int Cantidad() const { return int(claves.size()); }

    QString Archivo;

private:
    QHash<QByteArray, QByteArray> claves;
    struct Firma {
        bool existe = false;
        qint64 tam = 0, segundos = 0, nanos = 0;
        unsigned modo = 0;
        unsigned duenio = 0;
        bool operator==(const Firma&) const = default;
    };
    Firma vista;
    bool leida = false;
};
