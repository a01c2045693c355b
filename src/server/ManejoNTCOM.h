#pragma once
#include <QObject>
#include <QString>

#include "ntcom/VeredictoNTCOM.h"

class RegistroLog;

// What NTCOM keeps between frames: the command sequence. Input/output reports go straight to the
// communicators' window, so nothing is kept per identifier a peer may invent. The decision on
// each frame is VeredictoNTCOM's.
class ManejadorNTCOM : public QObject {
    Q_OBJECT
public:
    explicit ManejadorNTCOM(RegistroLog& log);

    // Follows an accepted frame: input/output reports and command answers.
    void Sigue(const Veredicto& v);

    QString CSR_sec = QStringLiteral("11");

signals:
    // An input/output report: the points it names, the others unknown (-1).
    void ActualizaIONTCOM(const QString& Serie_PE, const EstadoIONTCOM& reporte);
    void CambiaCSR(const QString& CSR_sec);

private:
    RegistroLog& log;
};
