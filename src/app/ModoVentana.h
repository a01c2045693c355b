#pragma once
#include <QString>

// The window mode lives in a module of its own, loaded only when the window is wanted, so that
// the service mode never loads QtWidgets.
inline constexpr char MODULO_VENTANA[] = "kestavo-ventana.so";
inline constexpr char FUNCION_VENTANA[] = "kestavo_ventana";

// Runs the program with its main window and answers the exit code. `instanciaTomada` false:
// another copy runs, the warning box is shown and nothing else starts.
using FuncionVentana = int (*)(int& argc, char** argv, const QString& carpeta, bool instanciaTomada);
