#pragma once
#include <QByteArray>

#include "sia/Sia.h"

// A complete SIA DC-09 frame (LF to CR) around a body that starts with the quoted ID token.
inline QByteArray TramaSIA(const QByteArray& cuerpo) {
    return "\n" + CRC16(cuerpo).toLatin1() + "0" + QByteArray::number(cuerpo.size(), 16).toUpper().rightJustified(3, '0') +
           cuerpo + "\r";
}
inline QByteArray PollSIA(const QByteArray& seq = "0001", const QByteArray& cuenta = "1234") {
    return TramaSIA("\"NULL\"" + seq + "L0#" + cuenta + "[#" + cuenta + "|1602 00 000][M001A2B3C4D5E]");
}
inline QByteArray EventoSIA(const QByteArray& seq = "0002", const QByteArray& cuenta = "1234",
                            const QByteArray& cid = "1130 01 001") {
    return TramaSIA("\"ADM-CID\"" + seq + "L0#" + cuenta + "[#" + cuenta + "|" + cid +
                    "][M001A2B3C4D5E]_15:44:35,01-12-2024");
}
inline QByteArray AckEsperado(const QByteArray& seq, const QByteArray& cuenta) {
    return TramaSIA("\"ACK\"" + seq + "L0#" + cuenta + "[]");
}
