#pragma once
#include <QString>

#include "ntcom/ComandosNTCOM.h"

class ServidorComunicadores;
class TClientConnection;

// Commands to NTCOM communicators, on their live connection only.
class ComandosComunicador {
public:
    explicit ComandosComunicador(ServidorComunicadores& servidor);

    TClientConnection* BuscaClienteNTCOM(const QString& Serie_PE) const;
    bool EnviaComandoNTCOM(const QString& Serie_PE, const QString& Campos, const QString& Descripcion);
    // One command of the window's catalogue: `dato` is the output digit or the keypad code;
    // the keypad command first takes `secuencia` (the sequence box) as the command sequence.
    bool EnviaComando(const QString& Serie_PE, ComandoNTCOM Comando, const QString& dato,
                      const QString& secuencia = {});

private:
    ServidorComunicadores& srv;
};
