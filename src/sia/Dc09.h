#pragma once
#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "sia/SiaDcs.h"

// The general ANSI/SIA DC-09 grammar, read when the fixed layout of Sia.h refuses a frame:
// LF, CRC, "0LLL", "ID" (with "*" when encrypted), sequence, optional receiver "R",
// optional line "L", "#" account, "[data]", extended blocks "[X...]", optional time stamp
// "_HH:MM:SS,MM-DD-YYYY", CR. Pure functions; the frame is the text from LF up to the CR.

enum class RespuestaDC09 { Ninguna, ACK, NAK, DUH };

// A frame whose CRC, length and grammar are right; encrypted parts already decrypted.
struct TramaDC09 {
    bool cifrada = false;
    QByteArray id;        // "NULL", "ADM-CID", "SIA-DCS", ...
    QByteArray seq;       // 4 digits
    QByteArray receptor;  // "R" and its digits as received, or empty
    QByteArray linea;     // "L" and its digits as received, or empty
    QByteArray cuenta;    // header account
    QByteArray datos;     // data block content, without brackets
    QByteArrayList extendidos;  // extended blocks' content, without brackets
    std::optional<QDateTime> hora;  // UTC
    QByteArray texto;     // "[" + data block, extended blocks and time stamp, in clear
};

// Why a frame failed before its grammar could be read, or how it was read.
enum class LecturaDC09 { Valida, NoEsDC09, SinClave, NoDescifra };

// Key for a header account: 16, 24 or 32 bytes, or empty when there is none.
using BuscaClave = std::function<QByteArray(const QByteArray& cuenta)>;

// What follows the header's "[" in a plain frame: data block content, "]", extended blocks,
// optional time stamp, and nothing after. Fills `datos`, `extendidos`, `hora` and `texto`.
bool LeeCuerpo(QByteArrayView cuerpo, TramaDC09& t);

// Reads one frame. NoEsDC09: bad CRC, length or grammar (nothing is answered).
// SinClave / NoDescifra: an encrypted frame with a sound header that cannot be read;
// `t` then holds the header fields.
LecturaDC09 LeeTramaDC09(QByteArrayView trama, const BuscaClave& clave, TramaDC09& t);

// What the receiver does with a read frame.
struct VeredictoDC09 {
    RespuestaDC09 respuesta = RespuestaDC09::Ninguna;
    bool pooll = false;
    QString Cuenta;   // the events' account: the data block's, else the header's
    QString UltimaMac;
    QList<CamposCID> eventos;  // ADM-CID's; SIA-DCS leaves its events in `sia`
    QString motivo;   // why NAK or DUH, for the log
    // SIA-DCS: the data block after its account, read, and the frame's extended blocks other
    // than the MAC and a key ("K"), bracketed as received.
    QByteArray bloqueSia;
    std::optional<BloqueSia> sia;
    QByteArray extendidosSia;
};

// The time stamp window, receiver clock minus frame time stamp, in seconds.
constexpr int VENTANA_ATRAS_SEG = 40;
constexpr int VENTANA_ADELANTE_SEG = 20;

// "_HH:MM:SS,MM-DD-YYYY" as UTC; nullopt when malformed or not a real date and time.
std::optional<QDateTime> LeeHora(QByteArrayView h);
// The time stamp falls in the window.
bool EnVentanaDC09(const QDateTime& hora, const QDateTime& ahoraUtc);

// Decides the answer and the events of a frame as LeeTramaDC09 left it: none when it is
// not DC-09, NAK when it could not be decrypted. The time window applies to encrypted
// frames always and to plain ones when `ventanaPlano` is set.
VeredictoDC09 AnalizaDC09(LecturaDC09 lectura, const TramaDC09& t, bool ventanaPlano, const QDateTime& ahoraUtc);

// Most events one frame may carry; no panel sends more in one frame.
constexpr int MAX_EVENTOS_TRAMA = 64;

// One-line summary for the log: "Pool [M...]", or the kind, the data and the MAC block.
QString ResumenDC09(const TramaDC09& t, bool pooll);

// "_HH:MM:SS,MM-DD-YYYY" of a UTC time.
QByteArray MarcaHoraDC09(const QDateTime& utc);

// Answer frames, LF through CR. ACK and DUH echo sequence, receiver, line (L0 when none
// came) and header account; for an encrypted frame they are encrypted with `clave`, with
// the pad and the receiver's time stamp inside. NAK carries only the receiver's time.
QByteArray RespuestaDC09Bytes(RespuestaDC09 r, const TramaDC09& t, const QByteArray& clave,
                              const QDateTime& ahoraUtc, QByteArrayView pad = {});
QByteArray NakDC09(const QDateTime& ahoraUtc);

// AES-CBC with a zero IV and no padding, key of 16, 24 or 32 bytes; nullopt on a bad
// key or a length that is not whole blocks.
std::optional<QByteArray> CifraAES(QByteArrayView clave, QByteArrayView claro);
std::optional<QByteArray> DescifraAES(QByteArrayView clave, QByteArrayView cifrado);
