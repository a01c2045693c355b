#pragma once
#include <QList>
#include <QString>

#include "tramas/Cortador.h"
#include "tramas/Veredicto.h"

class ServidorComunicadores;

// One protocol of the communicators' port: its tag, the frames the cutter hands it, its decision,
// and the little it needs beyond the shared accept path.
struct ProtocoloComunicador {
    QString etiqueta;        // stored with its communicators and events
    ReconoceTrama reconoce;  // its frames at the front of a receive buffer
    DecideTrama decide;
    bool avisoParada;        // its connections get the stop notice when the listener stops
    void (*sigue)(ServidorComunicadores&, const Veredicto&); // after an accepted frame; may be null
};

// Every protocol the port speaks, one line each.
const QList<ProtocoloComunicador>& Protocolos();
// The protocol of a tag, or null.
const ProtocoloComunicador* BuscaProtocolo(const QString& etiqueta);
// Every protocol's recognizer, in the order of Protocolos(): a cut's `protocolo` is its index there.
std::span<const ReconoceTrama> Reconocedores();
