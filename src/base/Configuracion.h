#pragma once
#include <QString>

class RegistroLog;

// Settings read once at start from Kestavo.ini, completed with defaults and cleaned.
class Configuracion {
public:
    // Listening address and port of the communicator server (the window's Edit1 and Edit2).
    QString Servidor = QStringLiteral("0.0.0.0");
    QString Puerto = QStringLiteral("7070");
    // Plain SIA DC-09 frames with a time stamp outside the standard window get a NAK
    // (encrypted ones always do).
    bool VentanaTiempoSIA = false;
    // Every SIA account must encrypt: plain frames are answered DUH (an account with a key
    // always must).
    bool SoloCifrado = false;
    int TimeoutInactividad = 300;
    // Communicator connections held at once, in total and per address (0: no cap).
    int MaxConexiones = 30000;
    int MaxConexionesPorIP = 5000;
    int TiempoValidacion = 5;
    int TiempoDesconexion = 10;
    // [COMUNICADORES] LimitaAltas: communicators the registry does not know cost their source address
    // (a burst, then one at a time); 0 lets a whole new fleet behind one address register at once.
    bool LimitaAltas = true;
    int EscrituraPruebaVida = 60;
    int MaxEventosCola = 10000;
    int MaxHistorialEnviados = 1000;
    QString SurgardServidor = QStringLiteral("0.0.0.0");
    QString SurgardPuerto = QStringLiteral("1025");
    QString SurgardReceptora = QStringLiteral("01");
    QString SurgardLinea = QStringLiteral("001");
    int HeartbeatSeg = 30;
    int TiempoACK = 4;
    int MaxFallasACK = 3;
    QString ClientesPermitidos = QStringLiteral("127.0.0.1");
    // [SURGARD] FormatoSIA: "S" (SIA events go out as "S" frames with what the panel sent) or
    // "CID" (as Contact ID where the code table has a form for them, the rest as "S").
    bool FormatoSiaCID = false;
    // [SURGARD] CuentasLargas: "Q" (Contact ID accounts of 5 to 10 characters go out in the
    // 10-character layout) or "Recorta" (their last 4, with a log line).
    bool RecortaCuentasLargas = false;
    bool MostrarHB = false;
    bool MostrarPruebasVida = false;
    // The read-only status service: address, port ("0" turns it off) and the addresses it answers.
    QString WebServidor = QStringLiteral("127.0.0.1");
    QString WebPuerto = QStringLiteral("7080");
    QString WebClientesPermitidos = QStringLiteral("127.0.0.1");

    QString NombreArchivo;

    // Reads, completes and cleans the file; logs errors and the summary line.
    void LeeConfiguracion(const QString& archivo, RegistroLog& log);
    // Writes the six keys of the Sur-Gard panel; logs a failure.
    void GuardaConfigSurgard(RegistroLog& log) const;
    // Stores the "Mostrar pruebas de vida" tick; failures are silent.
    void GuardaMostrarPruebasVida(bool valor);
};
