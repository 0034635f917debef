// The tool's typed settings lookup as the stand-in scripts it. Apart, for
// test programs that take the fabric test host's lookups instead.
#include "fabsweep_host.h"
#include "fabsweep_plugin/host/console.h"

int get_int_from_env(const char* name, int default_value)
{
    ++fake_fabsweep::record().env_reads[name];
    auto it = fake_fabsweep::script().env.find(name);
    return it == fake_fabsweep::script().env.end() ? default_value : it->second;
}
