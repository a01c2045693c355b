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

void ServidorComunicadores::ProcesaMensaje(TClientConnection& c, const ProtocoloComunicador& p,
                                           const QByteArray& trama) {
    ContextoTrama contexto;
    contexto.numero = SiguienteContador();
    contexto.ahora = reloj.ahora();
    contexto.ip = c.IpCliente;
    contexto.ventanaSIA = cfg.VentanaTiempoSIA;
    contexto.muestraPools = cfg.MostrarPruebasVida;
    contexto.clave = [this](const QByteArray& cuenta) {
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
    for (const QString& linea : v.lineas)
        log.Log(linea);

    // A frame with events is counted once its turn commits (EnviaRespuestas), so it rides along
    // even without answer bytes.
    const auto Responde = [&](quint64 lote) {
        if (v.bytes.isEmpty() && lote == 0)
            return;
        porEnviar.append({&c, v.bytes, lote, v.noGuardado, p.etiqueta});
        ++c.RespuestasPendientes;
        // Outside a turn of the socket loop nobody else would send it.
        if (!BucleUv::global().Dentro() && !envioProgramado) {
            envioProgramado = true;
            QMetaObject::invokeMethod(this, &ServidorComunicadores::EnviaRespuestas, Qt::QueuedConnection);
        }
    };

    // A refused frame is answered, and proves nothing: only an acknowledged one validates.
    if (v.tipo == Veredicto::Tipo::Rechazada) {
        Tramas.Rechazada(p.etiqueta, v.respuesta == Respuesta::DUH ? "duh" : "nak");
        Responde(0);
        return;
    }

    quint64 lote = 0;
    if (!v.eventos.isEmpty()) {
        lote = Cola ? Cola->GuardaEventos(v.eventos) : 0;
        if (Cola)
            for (const Evento& e : v.eventos)
                log.Log(muestradatos(TextoVisible(e.Cuenta), TextoVisible(DescripcionCID(e)), cfg.SurgardReceptora,
                                     v.origen, Cola->EventosPendientes));
    }
    c.Valida(p.etiqueta, v.identidad);
    // An alarm that was not stored is not acknowledged: the communicator retries or reports its failure.
    if (v.eventos.isEmpty() || lote != 0) {
        if (lote == 0)
            Tramas.Aceptada(p.etiqueta, v.pool ? "prueba_vida" : "otra");
        Responde(lote);
    } else if (!Cola || !Cola->SinLugar()) { // a full queue says so under its own budget
        Tramas.Rechazada(p.etiqueta, "no_guardado");
        log.Log(v.noGuardado);
    } else {
        Tramas.Rechazada(p.etiqueta, "cola_llena");
    }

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
        if (perdido)
            Tramas.Rechazada(r.protocolo, "no_guardado");
        else if (r.lote != 0)
            Tramas.Aceptada(r.protocolo, "evento");
        if (!r.conexion)
            continue;
        --r.conexion->RespuestasPendientes;
        if (perdido)
            log.Log(r.noGuardado);
        else if (!r.bytes.isEmpty())
            r.conexion->Envia(r.bytes);
    }
}

void ServidorComunicadores::OlvidaRespuestas(TClientConnection& c) {
    for (RespuestaPendiente& r : porEnviar)
        if (r.conexion == &c)
            r.conexion = nullptr;
    c.RespuestasPendientes = 0;
}
