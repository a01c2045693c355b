#pragma once
#include <QByteArray>
#include <QObject>
#include <QStringList>

class QSocketNotifier;

// The operator log as the journal reads it: one line per log line on a descriptor (standard
// output). The receiver's thread never waits for the reader: on a socket or a pipe, what the
// reader does not take at once waits here, up to ESPERA_MAX bytes, and the oldest lines go first;
// where they were, the reader gets one line that counts them.
class SalidaLog : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype ESPERA_MAX = 1 << 20;

    explicit SalidaLog(int fd, QObject* parent = nullptr);
    void Escribe(const QStringList& lineas);
    void EscribeLinea(const QString& linea) { Escribe(QStringList{linea}); }
    // Before the program ends: what still waits gets up to `msMax` to be taken.
    void Termina(int msMax);

private:
    void Vacia();

    int fd;
    bool esSocket = false;
    QByteArray espera;
    bool parcial = false;   // espera starts inside a line already partly written
    qint64 descartadas = 0; // lines dropped and not yet told
    QByteArray aviso;       // the line that tells them, written at the gap
    qint64 enAviso = 0;     // lines the waiting aviso counts, while none of it is written
    QSocketNotifier* listo;
};
