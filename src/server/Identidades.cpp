#include "server/Identidades.h"

#include "base/RegistroLog.h"
#include "server/TClientConnection.h"

QString Identidades::ClaveIdentidad(const TClientConnection& c) {
    if (c.Protocolo == QLatin1String("NTCOM") && !c.Serie.isEmpty())
        return QStringLiteral("NTCOM|") + c.Serie;
    if (c.Protocolo == QLatin1String("SIA") && !c.Cuenta.isEmpty() && !c.MacAddress.isEmpty())
        return QStringLiteral("SIA|") + c.Cuenta + QLatin1Char('|') + c.MacAddress;
    return {};
}

Identidades::Identidades(RegistroLog& l) : log(l) {}

void Identidades::CierraConexionesReemplazadas(TClientConnection& Nueva) {
    const QString clave = ClaveIdentidad(Nueva);
    if (clave.isEmpty() || Nueva.IdentidadRevisada == clave)
        return;
    if (!Nueva.IdentidadRevisada.isEmpty())
        QuitaIdentidad(Nueva);
    Nueva.IdentidadRevisada = clave;
    try {
        const auto it = MapaIdentidades.constFind(clave);
        if (it != MapaIdentidades.constEnd() && *it != &Nueva) {
            TClientConnection& C = **it;
            if (!C.Cerrando && Nueva.OrdenConexion <= C.OrdenConexion) {
                // Never closed in favour of an older connection; checked again at its next frame.
                Nueva.IdentidadRevisada.clear();
                return;
            }
            if (!C.Cerrando && C.IdentidadRevisada == clave) {
                log.Log(QStringLiteral("Conexión reemplazada, se cierra la anterior: ") + C.IpCliente + C.Identificacion() +
                        C.DatosSocket() + QStringLiteral("  (nueva: ") + Nueva.IpCliente + QStringLiteral(" Socket: ") +
                        QString::number(Nueva.IdSocket) + QLatin1Char(')'));
                C.SolicitaCierre(QStringLiteral("reemplazada por nueva conexión (Socket %1)").arg(Nueva.IdSocket));
            }
        }
        MapaIdentidades.insert(clave, &Nueva);
    } catch (const std::exception& e) {
        log.Log(QStringLiteral("Error cerrando conexiones reemplazadas: ") + QString::fromUtf8(e.what()));
    }
}

void Identidades::QuitaIdentidad(TClientConnection& C) {
    if (C.IdentidadRevisada.isEmpty())
        return;
    const auto it = MapaIdentidades.find(C.IdentidadRevisada);
    if (it != MapaIdentidades.end() && *it == &C)
        MapaIdentidades.erase(it);
}
