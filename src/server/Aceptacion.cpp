// The one accept path of the communicators' frames, for every protocol.
#include "base/Configuracion.h"
#include "base/RegistroLog.h"
#include "base/Reloj.h"
#include "base/Texto.h"
#include "net/BucleUv.h"
#include "server/Protocolos.h"
#include "server/ServidorComunicadores.h"
#include "server/TClientConnection.h"
#include "store/ColaEventos.h"

#include <utility>

void ServidorComunicadores::ProcesaMensaje(TClientConnection& c, const ProtocoloComunicador& p,
                                           const QByteArray& trama) {
    ContextoTrama contexto;
    contexto.numero = SiguienteContador();
    contexto.ahora = reloj.ahora();
    contexto.ip = c.IpCliente;
    contexto.ventanaSIA = cfg.VentanaTiempoSIA;
    contexto.muestraPools = cfg.MostrarPruebasVida;
    contexto.soloCifrado = cfg.SoloCifrado;
    contexto.siaComoCid = cfg.FormatoSiaCID;
    // The keys file is looked at once per frame, however many accounts the frame names.
    contexto.clave = [this, revisada = false](const QByteArray& cuenta) mutable {
        if (!std::exchange(revisada, true))
            ClavesSia.Revisa(log);
        return ClavesSia.Clave(cuenta);
    };
    const Veredicto v = p.decide(trama, contexto);
    if (v.tipo == Veredicto::Tipo::FueraDeProtocolo) {
        Tramas.Rechazada(p.etiqueta, "no_valida");
        c.FueraDeProtocolo(trama, v.motivo);
        return;
    }
    emit actividad();

    // The same frame again (its answer was lost, or it is replayed) is answered again but its
    // events are not stored twice: already committed, or waiting in this turn's batch.
    QByteArray huella;
    bool repetida = false;
    quint64 lote = 0;
    if (v.Aceptada() && !v.eventos.isEmpty() && !v.huella.isEmpty()) {
        huella = p.etiqueta.toLatin1() + '|' + v.huella;
        repetida = Recientes.Contiene(huella, reloj.tickMs());
        for (qsizetype i = porEnviar.size() - 1; i >= 0 && !repetida; --i)
            if (porEnviar[i].lote != 0 && porEnviar[i].huella == huella) {
                repetida = true;
                lote = porEnviar[i].lote;
            }
    }
    if (repetida) {
        // One line per repeat, under its own budget: a replay flood cannot fill the log.
        if (log.Limita(QStringLiteral("Tramas repetidas"), c.IpCliente))
            for (const QString& linea : v.lineas)
                log.Log(linea + QStringLiteral("  (repetida: ya guardada, se responde sin guardarla otra vez)"));
    } else if (v.tipo == Veredicto::Tipo::Rechazada) {
        if (log.Limita(QStringLiteral("Tramas rechazadas"), c.IpCliente))
            for (const QString& linea : v.lineas)
                log.Log(linea);
    } else {
        for (const QString& linea : v.lineas)
            log.Log(linea);
    }

    // A frame with events is counted once its turn commits (EnviaRespuestas), so it rides along
    // even without answer bytes.
    const auto Responde = [&](quint64 lote) {
        if (v.bytes.isEmpty() && lote == 0)
            return;
        porEnviar.append({&c, v.bytes, lote, v.noGuardado, p.etiqueta, repetida ? QByteArray() : huella, repetida});
        ++c.RespuestasPendientes;
        // Outside a turn of the socket loop nobody else would send it.
        if (!BucleUv::global().Dentro() && !envioProgramado) {
            envioProgramado = true;
            QMetaObject::invokeMethod(this, &ServidorComunicadores::EnviaRespuestas, Qt::QueuedConnection);
        }
    };

    // A refused frame is answered, and proves nothing: only an acknowledged one validates.
    if (v.tipo == Veredicto::Tipo::Rechazada) {
        Tramas.Rechazada(p.etiqueta, !v.razon.empty()                  ? v.razon
                                     : v.respuesta == Respuesta::DUH ? std::string_view("duh")
                                                                     : std::string_view("nak"));
        Responde(0);
        return;
    }

    if (repetida) {
        if (lote == 0)
            Tramas.Aceptada(p.etiqueta, "repetida");
    } else if (!v.eventos.isEmpty()) {
        lote = Cola ? Cola->GuardaEventos(v.eventos) : 0;
        if (Cola)
            for (const Evento& e : v.eventos)
                log.Log(muestradatos(TextoVisible(e.Cuenta), TextoVisible(DescripcionCID(e)), cfg.SurgardReceptora,
                                     v.origen, Cola->EventosPendientes));
    }
    c.Valida(p.etiqueta, v.identidad);
    // An alarm that was not stored is not acknowledged: the communicator retries or reports its failure.
    const bool confirmada = v.eventos.isEmpty() || lote != 0 || repetida;
    if (confirmada) {
        if (lote == 0 && !repetida)
            Tramas.Aceptada(p.etiqueta, v.pool ? "prueba_vida" : "otra");
        Responde(lote);
    } else if (!Cola || !Cola->SinLugar()) { // a full queue says so under its own budget
        Tramas.Rechazada(p.etiqueta, "no_guardado");
        log.Log(v.noGuardado);
    } else {
        Tramas.Rechazada(p.etiqueta, "cola_llena");
    }

    // Only an answered frame registers its communicator or takes over its identity.
    if (!confirmada)
        return;
    if (Enlace)
        Enlace->RegistraCliente(p.etiqueta, c.Serie.isEmpty() ? c.MacAddress : c.Serie, c.Cuenta, c.IpCliente,
                                c.PuertoCliente.toInt(), c.IdSocket);
    if (p.sigue)
        p.sigue(*this, v);
    if (!c.Cerrando)
        identidades.CierraConexionesReemplazadas(c);
}

void ServidorComunicadores::EnviaRespuestas() {
    envioProgramado = false;
    if (porEnviar.isEmpty())
        return;
    const QList<RespuestaPendiente> lista = std::exchange(porEnviar, {});
    // What an answer acknowledges is on disk before the answer leaves.
    QList<quint64> confirmados, perdidos;
    for (const RespuestaPendiente& r : lista) {
        if (r.lote == 0 || confirmados.contains(r.lote) || perdidos.contains(r.lote))
            continue;
        (Cola && Cola->ConfirmaEventos(r.lote) ? confirmados : perdidos).append(r.lote);
    }
    for (const RespuestaPendiente& r : lista) {
        const bool perdido = r.lote != 0 && perdidos.contains(r.lote);
        if (perdido) {
            Tramas.Rechazada(r.protocolo, "no_guardado");
        } else if (r.lote != 0) {
            Tramas.Aceptada(r.protocolo, r.repetida ? "repetida" : "evento");
            // Only now is a repeat of it a repeat: an uncommitted frame must be taken when retried.
            if (!r.huella.isEmpty())
                Recientes.Anota(r.huella, reloj.tickMs());
        }
        if (!r.conexion)
            continue;
        --r.conexion->RespuestasPendientes;
        if (perdido) {
            if (!r.repetida) // its first copy says it
                log.Log(r.noGuardado);
        } else if (!r.bytes.isEmpty())
            r.conexion->Envia(r.bytes);
    }
}

void ServidorComunicadores::OlvidaRespuestas(TClientConnection& c) {
    for (RespuestaPendiente& r : porEnviar)
        if (r.conexion == &c)
            r.conexion = nullptr;
    c.RespuestasPendientes = 0;
}
