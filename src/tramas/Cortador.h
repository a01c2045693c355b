#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Most characters an incomplete SIA or NTCOM frame may hold at the front of the buffer.
constexpr int MAX_TRAMA = 1024;
// Most characters an SIA DC-09 frame can have before its CR: LF, CRC, "0" and a length field
// of three hexadecimal digits, then that many characters.
constexpr int MAX_TRAMA_DC09 = 9 + 0xFFF;
// Most characters an incomplete plain-text line may hold.
constexpr int MAX_TEXTO = 256;

enum class TipoCorte { Esperar, Descartar, SIA, NTCOM, Texto, FueraDeProtocolo };

struct Corte {
    TipoCorte tipo;
    qsizetype consumir = 0;  // bytes to remove from the front (whole buffer for FueraDeProtocolo)
    QByteArray trama;        // SIA: LF up to the CR, excluded; NTCOM: "ide=" to the last checksum digit;
                             // Texto: the line without CR; FueraDeProtocolo: the whole buffer
    QString motivo;          // FueraDeProtocolo only
};

// Decides what the front of the receive buffer holds. The caller removes `consumir` bytes,
// hands `trama` to its handler and calls again, until told to wait or the connection closes.
Corte CortaTrama(QByteArrayView buffer);
