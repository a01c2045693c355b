// Identity of connections and the inactivity sweep of the communicators' listener.
#include "base/Configuracion.h"
#include "base/RegistroLog.h"
#include "base/Reloj.h"
#include "server/ServidorComunicadores.h"
#include "server/TClientConnection.h"

namespace {
// A connection asked to close is aborted once this many milliseconds pass without the close
// completing.
constexpr quint64 LIMITE_CIERRE_MS = 60000;

// Only NTCOM with a serial, or SIA with both an account and a MAC, yields a key; any other
// protocol yields an empty key.
QString ClaveIdentidad(const TClientConnection& c) {
    if (c.Protocolo == QLatin1String("NTCOM") && !c.Serie.isEmpty())
        return QStringLiteral("NTCOM|") + c.Serie;
    if (c.Protocolo == QLatin1String("SIA") && !c.Cuenta.isEmpty() && !c.MacAddress.isEmpty())
        return QStringLiteral("SIA|") + c.Cuenta + QLatin1Char('|') + c.MacAddress;
    return {};
}

QString Mensaje(const std::exception& e) {
    return QString::fromUtf8(e.what());
}
}

// Gives the connection its key in MapaIdentidades and asks an older live holder of the same key to
// close. A newcomer that is not newer than the holder leaves the key unclaimed until its next
// frame.
void ServidorComunicadores::CierraConexionesReemplazadas(TClientConnection& Nueva) {
    const QString clave = ClaveIdentidad(Nueva);
    if (clave.isEmpty() || Nueva.IdentidadRevisada == clave)
        return;
    if (!Nueva.IdentidadRevisada.isEmpty())
        QuitaIdentidad(Nueva);
    Nueva.IdentidadRevisada = clave;
    try {
        const auto it = MapaIdentidades.constFind(clave);
        // A holder already closing is not asked again; the key just moves to the newcomer.
        if (it != MapaIdentidades.constEnd() && *it != &Nueva) {
            TClientConnection& C = **it;
            if (!C.Cerrando && Nueva.OrdenConexion <= C.OrdenConexion) {
                // Never closed in favour of an older connection; checked again at its next frame.
                Nueva.IdentidadRevisada.clear();
                return;
            }
            if (!C.Cerrando && C.IdentidadRevisada == clave) {
                // Each replacement writes its line here, with no log budget.
                log.Log(QStringLiteral("Conexión reemplazada, se cierra la anterior: ") + C.IpCliente + C.Identificacion() +
                        C.DatosSocket() + QStringLiteral("  (nueva: ") + Nueva.IpCliente + QStringLiteral(" Socket: ") +
                        QString::number(Nueva.IdSocket) + QLatin1Char(')'));
                C.SolicitaCierre(QStringLiteral("reemplazada por nueva conexión (Socket %1)").arg(Nueva.IdSocket));
            }
        }
        MapaIdentidades.insert(clave, &Nueva);
    } catch (const std::exception& e) {
        log.Log(QStringLiteral("Error cerrando conexiones reemplazadas: ") + Mensaje(e));
    }
}

void ServidorComunicadores::QuitaIdentidad(TClientConnection& C) {
    if (C.IdentidadRevisada.isEmpty())
        return;
    const auto it = MapaIdentidades.find(C.IdentidadRevisada);
    // The pointer check keeps a connection replaced by a newer one from erasing the newer one's
    // entry.
    if (it != MapaIdentidades.end() && *it == &C)
        MapaIdentidades.erase(it);
}

void ServidorComunicadores::RevisaConexiones() {
    const quint64 ahora = reloj.tickMs();
    // The configured times are seconds and the ticks are milliseconds, so TiempoValidacion 30
    // becomes 30000.
    const quint64 validacion = quint64(cfg.TiempoValidacion) * 1000;
    const quint64 inactividad = quint64(cfg.TimeoutInactividad) * 1000;
    // A moment later than now counts as zero elapsed instead of wrapping the unsigned subtraction:
    // momento 5000 with ahora 4000 gives 0.
    const auto Desde = [ahora](quint64 momento) { return ahora - qMin(momento, ahora); };
    try {
        // Closes are deferred or aborts: the list does not change during the loop.
        const auto& lista = WSocketServer1.Conexiones();
        for (auto it = lista.rbegin(); it != lista.rend(); ++it) {
            auto& c = static_cast<TClientConnection&>(**it);
            // A connection already aborted is skipped, so each abort happens once.
            if (c.AbortHecho)
                continue;
            try {
                if (c.CierreSolicitado) {
                    // While a close is pending, only the abort deadline applies; inactivity is not
                    // checked again.
                    if (Desde(c.MomentoCierre) >= LIMITE_CIERRE_MS) {
                        log.Log(QStringLiteral("Abort de socket que no se cerró en 60 s: ") + c.IpCliente +
                                c.Identificacion() + c.DatosSocket());
                        c.AbortHecho = true;
                        c.Aborta();
                    }
                } else if (c.ProtocoloValidado || Desde(c.MomentoConexion) < validacion) {
                    if (Desde(c.UltimaActividad) >= inactividad) {
                        if (log.DetalleRafaga(2))
                            log.Log(QStringLiteral("Cierre por inactividad (%1 s): ").arg(cfg.TimeoutInactividad) +
                                    c.IpCliente + c.Identificacion() + c.DatosSocket());
                        c.CierrePorInactividad = true;
                        c.SolicitaCierre(QStringLiteral("inactividad (%1 s)").arg(cfg.TimeoutInactividad));
                    }
                } else {
                    if (log.DetalleRafaga(2))
                        log.Log(QStringLiteral("Cierre de conexión sin mensaje válido en %1 s: ").arg(cfg.TiempoValidacion) +
                                c.IpCliente + c.DatosSocket());
                    c.SolicitaCierre(QStringLiteral("sin mensaje válido"));
                }
            } catch (const std::exception& e) {
                log.Log(QStringLiteral("Error revisando socket: ") + Mensaje(e));
            }
        }
    } catch (const std::exception& e) {
        log.Log(QStringLiteral("Error en revisión de sockets: ") + Mensaje(e));
    }
}
