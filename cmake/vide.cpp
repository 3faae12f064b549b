// Keeps every layer library non-empty while its modules are being written.
namespace sorvane { int couche_vide = 0; }
