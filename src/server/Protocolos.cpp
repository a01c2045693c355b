#include "server/Protocolos.h"

#include "ntcom/VeredictoNTCOM.h"
#include "server/ServidorComunicadores.h"
#include "sia/VeredictoSIA.h"

const QList<ProtocoloComunicador>& Protocolos() {
    static const QList<ProtocoloComunicador> lista = {
        {PROTO_SIA, TipoCorte::SIA, VeredictoSIA, true, nullptr},
        {PROTO_NTCOM, TipoCorte::NTCOM, VeredictoNTCOM, false,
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

const ProtocoloComunicador* BuscaProtocolo(TipoCorte corte) {
    for (const ProtocoloComunicador& p : Protocolos())
        if (p.corte == corte)
            return &p;
    return nullptr;
}
