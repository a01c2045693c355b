#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <string_view>

#include "base/Evento.h"

// What every communicator protocol decides about one frame, in one shape: the receiver's
// server turns a verdict into its effects (store, answer, register, log) the same way for all.

// The kind of answer a frame gets.
enum class Respuesta { Ninguna, ACK, NAK, DUH };

// What a frame tells about its sender; an empty field leaves what the connection knew.
struct Identidad {
    QString Cuenta;
    QString Serie;  // the communicator's own identifier (NTCOM's "ide")
    QString Mac;    // formatted MAC address
};

// Inputs of a decision besides the frame's bytes.
struct ContextoTrama {
    int numero = 0;            // the frame's message number, for its log lines
    QDateTime ahora;           // local time of reception
    QString ip;                // peer address, for log lines and events
    bool ventanaSIA = false;   // plain SIA frames' time stamps must fall in the window too
    bool muestraPools = false; // polls are logged
    bool soloCifrado = false;  // every account must send encrypted SIA frames
    // SIA data events with a Contact ID form go out as Contact ID; otherwise every SIA data
    // event goes out as SIA, as the panel sent it.
    bool siaComoCid = false;
    // Key of a SIA account: 16, 24 or 32 bytes, or empty. An account with a key must encrypt.
    // May be empty (no keys).
    std::function<QByteArray(const QByteArray& cuenta)> clave;
};

struct Veredicto {
    enum class Tipo {
        FueraDeProtocolo, // not a frame of this protocol: nothing is answered, `motivo` says why
        Aceptada,         // a genuine frame: its events are stored, then it is answered
        Rechazada,        // a sound frame the receiver refuses: answered (NAK, DUH, or the protocol's
                          // plain acknowledgement so the sender moves on) but nothing stored
    };
    Tipo tipo = Tipo::FueraDeProtocolo;
    Respuesta respuesta = Respuesta::Ninguna;
    QByteArray bytes;        // the answer frame; empty when nothing is sent
    QList<Evento> eventos;   // all stored or none, before the answer leaves
    Identidad identidad;
    QStringList lineas;      // log lines of the frame, printable already, written in this order
    QString origen;          // source shown in each event's line
    QString noGuardado;      // the line written when the events could not be stored (no answer then)
    QString motivo;          // why the frame was refused or is out of protocol
    std::string_view razon;  // a refusal's reason in the metrics (a literal); empty: the answer's kind
    // What makes the frame the same one when it is sent again (after a lost answer, or replayed):
    // account, receiver, line, sequence and data, without pad or time stamp. Empty: never a repeat.
    QByteArray huella;
    bool pool = false;
    // The field that decided the frame's kind, for a protocol's own stateful handling.
    QString campo, valor;

    bool Aceptada() const { return tipo == Tipo::Aceptada; }
};

// One protocol's pure decision over one frame's bytes.
using DecideTrama = Veredicto (*)(QByteArrayView trama, const ContextoTrama& contexto);
