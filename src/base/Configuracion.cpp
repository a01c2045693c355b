/*
 * Loads the settings from the INI file through a Lector that writes any missing key with its
 * default, so after one run the file lists every key. Each value read goes through RecortaControl,
 * and numbers are parsed and clamped. A throw from ArchivoIni stops the rest of the reading:
 * members not reached yet keep their current values, the error is logged and the summary line is
 * still written. The old Receptora key under [RECEPTOR] is moved to [SURGARD], and obsolete
 * sections are deleted.
 */
#include "base/Configuracion.h"

#include <climits>

#include "base/ArchivoIni.h"
#include "base/RegistroLog.h"
#include "base/Texto.h"

namespace {
// Whole number within 32 bits, or nothing.
bool Entero(const QString& texto, int* valor) {
    // Base 10 only; text that is not a number, or one like "3000000000" outside 32 bits, is
    // refused.
    bool ok = false;
    const qlonglong v = texto.toLongLong(&ok, 10);
    if (!ok || v < INT_MIN || v > INT_MAX)
        return false;
    *valor = int(v);
    return true;
}

class Lector {
public:
    explicit Lector(ArchivoIni& a) : ini(a) {}
    // Each missing key costs one full rewrite of the file, and a failed write throws out of
    // LeeConfiguracion's reading.
    QString LeeValor(const QString& seccion, const QString& clave, const QString& defecto) {
        if (!ini.ExisteClave(seccion, clave))
            ini.Escribe(seccion, clave, defecto);
        return RecortaControl(ini.Lee(seccion, clave, defecto));
    }
    // The default is what gets written when the key is missing; text that does not parse also
    // gives the default, and the result is clamped, so TimeoutInactividad=10 becomes 30.
    int LeeEntero(const QString& seccion, const QString& clave, int defecto, int minimo, int maximo = INT_MAX) {
        int v = defecto;
        if (!Entero(LeeValor(seccion, clave, QString::number(defecto)), &v))
            v = defecto;
        return qBound(minimo, v, maximo);
    }
    bool LeeBandera(const QString& seccion, const QString& clave, bool defecto) {
        // Any value other than exactly "0" counts as on, so "no" reads as true.
        return LeeValor(seccion, clave, defecto ? QStringLiteral("1") : QStringLiteral("0")) != QLatin1String("0");
    }
    ArchivoIni& ini;
};

const QString RECEPTOR = QStringLiteral("RECEPTOR");
const QString SURGARD = QStringLiteral("SURGARD");
}

void Configuracion::LeeConfiguracion(const QString& archivo, RegistroLog& log) {
    NombreArchivo = archivo;
    try {
        ArchivoIni ini(archivo);
        Lector l(ini);
        // Defaults are the members' current values, so a second call falls back on what the first
        // one read.
        Servidor = l.LeeValor(RECEPTOR, QStringLiteral("Servidor"), Servidor);
        Puerto = l.LeeValor(RECEPTOR, QStringLiteral("Puerto"), Puerto);
        VentanaTiempoSIA = l.LeeBandera(RECEPTOR, QStringLiteral("VentanaTiempoSIA"), false);
        SoloCifrado = l.LeeBandera(RECEPTOR, QStringLiteral("SoloCifrado"), false);
        TimeoutInactividad = l.LeeEntero(QStringLiteral("SOCKETS"), QStringLiteral("TimeoutInactividad"), 300, 30);
        TiempoValidacion = l.LeeEntero(QStringLiteral("SOCKETS"), QStringLiteral("TiempoValidacion"), 5, 1);
        MaxConexiones = l.LeeEntero(QStringLiteral("SOCKETS"), QStringLiteral("MaxConexiones"), MaxConexiones, 0);
        MaxConexionesPorIP = l.LeeEntero(QStringLiteral("SOCKETS"), QStringLiteral("MaxConexionesPorIP"), MaxConexionesPorIP, 0);
        TiempoDesconexion = l.LeeEntero(QStringLiteral("COMUNICADORES"), QStringLiteral("TiempoDesconexion"), 10, 0);
        EscrituraPruebaVida = l.LeeEntero(QStringLiteral("COMUNICADORES"), QStringLiteral("EscrituraPruebaVida"), 60, 0);
        LimitaAltas = l.LeeBandera(QStringLiteral("COMUNICADORES"), QStringLiteral("LimitaAltas"), true);
        MaxEventosCola = l.LeeEntero(QStringLiteral("COLA"), QStringLiteral("MaxEventos"), 10000, 10);
        MaxHistorialEnviados = l.LeeEntero(QStringLiteral("COLA"), QStringLiteral("MaxHistorial"), 1000, 0);
        SurgardServidor = l.LeeValor(SURGARD, QStringLiteral("Servidor"), SurgardServidor);
        SurgardPuerto = l.LeeValor(SURGARD, QStringLiteral("Puerto"), SurgardPuerto);
        // Only when the new key is absent is the old [RECEPTOR] RECEPTOR value copied, so an
        // operator's later edit under [SURGARD] is never overwritten.
        if (!ini.ExisteClave(SURGARD, QStringLiteral("Receptora"))) {
            const QString antigua = RecortaControl(ini.Lee(RECEPTOR, RECEPTOR, SurgardReceptora));
            ini.Escribe(SURGARD, QStringLiteral("Receptora"), AjustaCampo(antigua, 2));
        }
        SurgardReceptora = AjustaCampo(l.LeeValor(SURGARD, QStringLiteral("Receptora"), SurgardReceptora), 2);
        SurgardLinea = AjustaCampo(l.LeeValor(SURGARD, QStringLiteral("Linea"), SurgardLinea), 3);
        // The only key here with an upper bound: 0 to 3600 seconds.
        HeartbeatSeg = l.LeeEntero(SURGARD, QStringLiteral("Heartbeat"), 30, 0, 3600);
        TiempoACK = l.LeeEntero(SURGARD, QStringLiteral("TiempoACK"), 4, 1);
        MaxFallasACK = l.LeeEntero(SURGARD, QStringLiteral("MaxFallasACK"), 3, 0);
        MostrarHB = l.LeeBandera(SURGARD, QStringLiteral("MostrarHeartbeat"), false);
        ClientesPermitidos = l.LeeValor(SURGARD, QStringLiteral("ClientesPermitidos"), ClientesPermitidos);
        // Anything but the other option keeps the form that carries every event whole.
        FormatoSiaCID = RecortaControl(l.LeeValor(SURGARD, QStringLiteral("FormatoSIA"), QStringLiteral("S")))
                            .compare(QLatin1String("CID"), Qt::CaseInsensitive) == 0;
        // Only "Recorta", in any case, turns trimming on; everything else keeps the 10-character
        // layout.
        RecortaCuentasLargas = RecortaControl(l.LeeValor(SURGARD, QStringLiteral("CuentasLargas"), QStringLiteral("Q")))
                                   .compare(QLatin1String("Recorta"), Qt::CaseInsensitive) == 0;
        MostrarPruebasVida = l.LeeBandera(QStringLiteral("LOG"), QStringLiteral("MostrarPruebasVida"), false);
        WebServidor = l.LeeValor(QStringLiteral("WEB"), QStringLiteral("Servidor"), WebServidor);
        WebPuerto = l.LeeValor(QStringLiteral("WEB"), QStringLiteral("Puerto"), WebPuerto);
        WebClientesPermitidos = l.LeeValor(QStringLiteral("WEB"), QStringLiteral("ClientesPermitidos"), WebClientesPermitidos);

        // Runs after the migration above has copied the old value; each removal rewrites the file
        // only if the key or section exists.
        ini.BorraClave(RECEPTOR, RECEPTOR);
        for (const char* s : {"SERVIDOR", "CENTRAL", "BRINTAL"})
            ini.BorraSeccion(QString::fromLatin1(s));
    } catch (const std::exception& e) {
        log.Log(QStringLiteral("Error leyendo ") + archivo + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
    // Logged whether or not reading failed, with whatever values the members hold by then.
    log.Log(QStringLiteral("Configuración: Receptor ") + Servidor + QLatin1Char(':') + Puerto +
            QStringLiteral("  TimeoutInactividad=%1 s  TiempoValidacion=%2 s  TiempoDesconexion=%3 min  Cola=%4 eventos (historial %5)")
                .arg(TimeoutInactividad)
                .arg(TiempoValidacion)
                .arg(TiempoDesconexion)
                .arg(MaxEventosCola)
                .arg(MaxHistorialEnviados));
}

void Configuracion::GuardaConfigSurgard(RegistroLog& log) const {
    try {
        ArchivoIni ini(NombreArchivo);
        // Each Escribe rewrites the file, so a failure partway leaves the earlier keys saved and
        // skips the rest.
        ini.Escribe(SURGARD, QStringLiteral("Servidor"), SurgardServidor);
        ini.Escribe(SURGARD, QStringLiteral("Puerto"), SurgardPuerto);
        ini.Escribe(SURGARD, QStringLiteral("Receptora"), SurgardReceptora);
        ini.Escribe(SURGARD, QStringLiteral("Linea"), SurgardLinea);
        ini.Escribe(SURGARD, QStringLiteral("Heartbeat"), QString::number(HeartbeatSeg));
        ini.Escribe(SURGARD, QStringLiteral("MostrarHeartbeat"), MostrarHB ? QStringLiteral("1") : QStringLiteral("0"));
    } catch (const std::exception& e) {
        log.Log(QStringLiteral("Error guardando configuración Surgard: ") + QString::fromUtf8(e.what()));
    }
}

void Configuracion::GuardaMostrarPruebasVida(bool valor) {
    // Set before the write, so the running program keeps the new choice even when saving fails.
    MostrarPruebasVida = valor;
    try {
        // A fresh ArchivoIni rereads the file, so changes made to it since the start are kept.
        ArchivoIni(NombreArchivo).Escribe(QStringLiteral("LOG"), QStringLiteral("MostrarPruebasVida"),
                                          valor ? QStringLiteral("1") : QStringLiteral("0"));
    } catch (...) {
    }
}
