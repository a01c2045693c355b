/*
 * Holds the fixed table of the port's protocols, SIA then NTCOM, built once on first use. Tag
 * lookups and a span of recognizers in the same order are built from it. Only NTCOM has a
 * follow-up step, which feeds accepted verdicts to the server's ManejadorNTCOM. Only SIA gets the
 * stop notice.
 */
#include "server/Protocolos.h"

#include "ntcom/CorteNTCOM.h"
#include "ntcom/VeredictoNTCOM.h"
#include "server/ServidorComunicadores.h"
#include "sia/CorteSIA.h"
#include "sia/VeredictoSIA.h"

const QList<ProtocoloComunicador>& Protocolos() {
    static const QList<ProtocoloComunicador> lista = {
        {PROTO_SIA, CortaSIA, VeredictoSIA, true, nullptr},
        {PROTO_NTCOM, CortaNTCOM, VeredictoNTCOM, false,
         [](ServidorComunicadores& s, const Veredicto& v) { s.NTCOM.Sigue(v); }},
    };
    return lista;
}

const ProtocoloComunicador* BuscaProtocolo(const QString& etiqueta) {
    for (const ProtocoloComunicador& p : Protocolos())
        if (p.etiqueta == etiqueta)
            return &p;
    return nullptr;
}

std::span<const ReconoceTrama> Reconocedores() {
    static const QList<ReconoceTrama> lista = [] {
        QList<ReconoceTrama> r;
        for (const ProtocoloComunicador& p : Protocolos())
            r.append(p.reconoce);
        return r;
    }();
    // The span points into the static list and stays valid for the rest of the program.
    return {lista.constData(), size_t(lista.size())};
}
