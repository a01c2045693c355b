#pragma once
#include <QString>

#include "tramas/Veredicto.h"

// Protocol tag of NTCOM communicators and their events.
inline const QString PROTO_NTCOM = QStringLiteral("NTCOM");

// Kinds of a valid NTCOM frame, decided by the first of the keys 05, 11, 16, 18, 03 it holds.
enum class TipoNTCOM { Evento, EntradaSalida, RespuestaComando, EstadoPanel, Pool, Desconocido };

// What the receiver reads from one frame.
struct MensajeNTCOM {
    bool valido = false; // passed the frame check
    QString motivo;      // why a frame is out of protocol; empty when it is not
    TipoNTCOM tipo = TipoNTCOM::Desconocido;
    QString Serie_PE, Cuenta_PE, Secuencia_PE;
    QString Valor; // the value of the key that decided the kind (05, 11, 16 or 18)
    QString CID_PE;
};

// Checks a frame and reads its kind and fields. An identifier above 20 characters or an account
// above 10, or either holding a control character, makes the frame out of protocol.
MensajeNTCOM AnalizaNTCOM(QByteArrayView cadena);
// The summary of the log line, every received piece in printable form.
QString ResumenNTCOM(const MensajeNTCOM& m);
// The acknowledgement with its checksum; empty for a kind that is not answered.
QByteArray RespuestaNTCOM(const MensajeNTCOM& m, const QString& TiempoUnix);
// A Contact ID report that can be queued: 15 characters or more, 1-4 and 8-15 hexadecimal, the
// qualifier (7) a digit.
bool CidValido(const QString& cid);

// One complete NTCOM frame, "ide=" to the last checksum digit. Every frame that passes the frame
// check is accepted but an event whose Contact ID is not well formed, which is acknowledged and
// refused; events are answered once stored, the other kinds at once. The field that
// decided the kind goes in `campo`/`valor` ("11" input/output, "16" command answer).
Veredicto VeredictoNTCOM(QByteArrayView trama, const ContextoTrama& contexto);

// State of the inputs and outputs one communicator reported: -1 unknown, 0 (D0) or 1 (D1).
struct EstadoIONTCOM {
    int E1 = -1, E2 = -1, S1 = -1, S2 = -1;
};
// Applies a "11" value ("E1:D1", "s2d0", ...) to a state; false when it names no known point or state.
bool AplicaIONTCOM(const QString& Valor11, EstadoIONTCOM& estado);
