#pragma once
#include <QByteArray>
#include <QString>

// Terminator of every frame, and the monitoring software's one-byte answers.
constexpr char SG_DC4 = 0x14, SG_ACK = 0x06, SG_NAK = 0x15;

// The 23-byte Contact ID event frame in Sur-Gard System III computer-output format.
// Receiver and line numbers go in as given; they are already 2 and 3 characters wide.
QByteArray TramaSurgardCID(const QString& SurgardReceptora, const QString& SurgardLinea, const QString& Cuenta_PE,
                           const QString& Calificador, const QString& CodEvento, const QString& Particion,
                           const QString& Zona);
// The 23-byte heartbeat frame; it carries no line number.
QByteArray TramaSurgardHeartbeat(const QString& SurgardReceptora);
// True when the account, trimmed of blanks and control characters, does not fit the 4-digit field.
bool CuentaLarga(const QString& cuenta);
