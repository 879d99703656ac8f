#pragma once
// The technique compiler: every configuration of a technique expanded into
// its technique programs (one per index of a general, variant or sequence
// configuration, one per mask of a permute), each with its stage sources,
// in/out tables and uniform and storage-buffer copies.
#include <cstdint>
#include <string_view>

#include "qri/predicate.h"
#include "qri/source.h"
#include "qri/technique.h"

namespace qri {

bool technique_compile(Technique& technique, const Module_Table& modules);
bool technique_configuration_compile(Technique_Configuration& configuration, Technique& technique,
                                     const Module_Table& modules, Active_Set& active);
bool technique_configuration_compile_general(Technique_Configuration& configuration, Technique& technique,
                                             const Module_Table& modules, Active_Set& active);
bool technique_configuration_compile_variants(Technique_Configuration& configuration, Technique& technique,
                                              const Module_Table& modules, Active_Set& active);
bool technique_configuration_compile_sequences(Technique_Configuration& configuration, Technique& technique,
                                               const Module_Table& modules, Active_Set& active);
bool technique_configuration_compile_permutation(u128 mask, Technique_Configuration& configuration,
                                                 Technique& technique, const Module_Table& modules, Active_Set& active);

// Sets `name` and `description` ("[" the permutation's own active names "]").
void technique_program_init(Technique_Program& program, const Technique_Configuration& configuration,
                            const Active_Set& active, const Technique& technique);
Technique_Uniform_Definition technique_uniform_definition_clone(const Technique_Uniform_Definition& definition);
Technique_Storage_Buffer_Definition technique_storage_buffer_definition_clone(
    const Technique_Storage_Buffer_Definition& definition);

// The program of a configuration by index: general 0; variant and sequence
// by position; permute by mask. Null when there is none.
Technique_Program* find_technique_program(Technique& technique, std::string_view configuration, int64_t index);

}  // namespace qri
