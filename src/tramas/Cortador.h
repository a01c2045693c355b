#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <span>

// Most characters an incomplete frame may hold at the front of the buffer, unless its protocol
// knows its length.
constexpr int MAX_TRAMA = 1024;
// Most characters an incomplete plain-text line may hold.
constexpr int MAX_TEXTO = 256;

enum class TipoCorte { Esperar, Descartar, Trama, Texto, FueraDeProtocolo };

struct Corte {
    TipoCorte tipo;
    qsizetype consumir = 0;  // bytes to remove from the front (whole buffer for FueraDeProtocolo)
    QByteArray trama;        // Trama: the frame as its protocol cuts it; Texto: the line without CR;
                             // FueraDeProtocolo: the whole buffer
    QString motivo;          // FueraDeProtocolo only
    qsizetype protocolo = -1; // Trama: which of the recognizers cut it
};

// One protocol's recognizer of its own frames: nullopt when the front of the buffer is none of
// them; otherwise its cut (Trama, Esperar, Descartar or FueraDeProtocolo). Pure.
using ReconoceTrama = std::optional<Corte> (*)(QByteArrayView buffer);

// Decides what the front of the receive buffer holds: blanks and NULs are dropped, then each
// protocol's recognizer is asked in turn, and anything else is a text line. The caller removes
// `consumir` bytes, hands `trama` to its handler and calls again, until told to wait or the
// connection closes.
Corte CortaTrama(QByteArrayView buffer, std::span<const ReconoceTrama> protocolos);

// Pieces for recognizers.
Corte CorteEspera();
Corte CorteFuera(QByteArrayView buffer, const QString& motivo);
// A frame or line that ends at the first CR; the CR is consumed but not handed on. Without a CR
// the buffer waits up to `limite` characters, then is out of protocol.
Corte CorteHastaCR(QByteArrayView buffer, TipoCorte tipo, qsizetype limite, const QString& motivo);
