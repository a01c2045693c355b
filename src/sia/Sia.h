#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

// SIA DC-09 frames, read by fixed positions. A frame is the Latin-1 text from
// its LF up to, not including, its CR.

// CRC-16/ARC (reflected 0xA001, no final inversion) from the given start value.
quint16 Calcu_crc_16(quint16 initialCRC, QByteArrayView DataStr);
// CRC of the whole text as 4 upper-case hexadecimal digits.
QString CRC16(QByteArrayView str);
// CRC of a frame: from the ID token's opening quote (10th character) to the end.
quint16 validacrc(QByteArrayView str);

// Six upper-case hex pairs joined by ':'; nullopt unless exactly 12 hex digits remain
// once everything else is dropped.
std::optional<QString> FormatearMAC(const QString& MACSinFormato);
// Formatted MAC of the first "[M" block, or empty.
QString ExtraeMacSIA(QByteArrayView data);
// The first "[M" block up to its "]", or empty.
QString BloqueMacSIA(QByteArrayView Msg);
// One-line summary of a frame for the log.
QString ResumenSIA(QByteArrayView Msg, bool EsPool);

struct ResultadoSIA {
    bool evento_ok = false;
    bool pooll = false;
    QString UltimaCuenta, UltimaMac;
    // Reply fields, filled for an accepted frame.
    QString SEQ, Lpref, acct;
    // Contact ID fields of an accepted event.
    QString Cuenta, Calificador, CodEvento, Particion, Zona;
};

// Checks one frame and extracts what the receiver needs from it; a rejected frame
// leaves evento_ok false and everything else empty.
ResultadoSIA ValidaSIA(QByteArrayView data);
void respondepooll(QByteArrayView str, ResultadoSIA& r);
void respondevento(QByteArrayView str, ResultadoSIA& r);
// The complete ACK frame, LF through CR.
QByteArray AckSIA(const ResultadoSIA& r);
// LF, CRC of the body, "0" and its length in 3 hex digits, the body, CR.
QByteArray EnmarcaSIA(QByteArrayView cuerpo);
