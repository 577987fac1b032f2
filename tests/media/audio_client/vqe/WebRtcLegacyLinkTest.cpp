// Every legacy function the voice-processing modules declare is the one the installed library
// exports under that name: the program links against it and the loaded library hands out the
// same address for the name.

#include "media/audio_client/vqe/webrtc_legacy.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace web_rtc_legacy_link_test {

// Checks that the legacy WebRTC functions the program calls resolve to the installed shared
// library. A table pairs each function's name with the address the program was linked to, and the
// test looks the same name up in the already loaded library and compares the two. A declaration
// without a matching export already fails at link time; the comparison at run time catches a name
// that is bound to some other definition.
struct Symbol {
    const char* name;
    void* address;
};

Symbol symbol(const char* name, void* address)
{
    return Symbol{name, address};
}

// Builds the name and the address from one token, so they cannot drift apart. Taking the address
// also makes the linker resolve the function, even though it is not called.
#define VQE_LEGACY_SYMBOL(function) symbol(#function, reinterpret_cast<void*>(&function))

TEST(WebRtcLegacyLinkTest, EveryDeclaredFunctionIsTheLibrarysExport)
{
    const Symbol symbols[] = {
        VQE_LEGACY_SYMBOL(WebRtcSpl_AnalysisQMF),
        VQE_LEGACY_SYMBOL(WebRtcSpl_SynthesisQMF),
        VQE_LEGACY_SYMBOL(WebRtcAec_Create),
        VQE_LEGACY_SYMBOL(WebRtcAec_Free),
        VQE_LEGACY_SYMBOL(WebRtcAec_Init),
        VQE_LEGACY_SYMBOL(WebRtcAec_BufferFarend),
        VQE_LEGACY_SYMBOL(WebRtcAec_Process),
        VQE_LEGACY_SYMBOL(WebRtcAec_set_config),
        VQE_LEGACY_SYMBOL(WebRtcAec_GetMetrics),
        VQE_LEGACY_SYMBOL(WebRtcAec_get_error_code),
        VQE_LEGACY_SYMBOL(WebRtcAec_aec_core),
        VQE_LEGACY_SYMBOL(WebRtcAec_enable_extended_filter),
        VQE_LEGACY_SYMBOL(WebRtcAec_extended_filter_enabled),
        VQE_LEGACY_SYMBOL(WebRtcAec_enable_delay_agnostic),
        VQE_LEGACY_SYMBOL(WebRtcAec_delay_agnostic_enabled),
        VQE_LEGACY_SYMBOL(WebRtcAecm_Create),
        VQE_LEGACY_SYMBOL(WebRtcAecm_Free),
        VQE_LEGACY_SYMBOL(WebRtcAecm_Init),
        VQE_LEGACY_SYMBOL(WebRtcAecm_BufferFarend),
        VQE_LEGACY_SYMBOL(WebRtcAecm_Process),
        VQE_LEGACY_SYMBOL(WebRtcAecm_set_config),
        VQE_LEGACY_SYMBOL(WebRtcAecm_get_config),
        VQE_LEGACY_SYMBOL(WebRtcAecm_get_error_code),
        VQE_LEGACY_SYMBOL(WebRtcAgc_Create),
        VQE_LEGACY_SYMBOL(WebRtcAgc_Free),
        VQE_LEGACY_SYMBOL(WebRtcAgc_Init),
        VQE_LEGACY_SYMBOL(WebRtcAgc_AddFarend),
        VQE_LEGACY_SYMBOL(WebRtcAgc_AddMic),
        VQE_LEGACY_SYMBOL(WebRtcAgc_Process),
        VQE_LEGACY_SYMBOL(WebRtcAgc_set_config),
        VQE_LEGACY_SYMBOL(WebRtcAgc_get_config),
        VQE_LEGACY_SYMBOL(WebRtcNs_Create),
        VQE_LEGACY_SYMBOL(WebRtcNs_Free),
        VQE_LEGACY_SYMBOL(WebRtcNs_Init),
        VQE_LEGACY_SYMBOL(WebRtcNs_set_policy),
        VQE_LEGACY_SYMBOL(WebRtcNs_Analyze),
        VQE_LEGACY_SYMBOL(WebRtcNs_Process),
        VQE_LEGACY_SYMBOL(WebRtcVad_Create),
        VQE_LEGACY_SYMBOL(WebRtcVad_Free),
        VQE_LEGACY_SYMBOL(WebRtcVad_Init),
        VQE_LEGACY_SYMBOL(WebRtcVad_set_mode),
        VQE_LEGACY_SYMBOL(WebRtcVad_Process),
        VQE_LEGACY_SYMBOL(WebRtc_CreateDelayEstimatorFarend),
        VQE_LEGACY_SYMBOL(WebRtc_FreeDelayEstimatorFarend),
        VQE_LEGACY_SYMBOL(WebRtc_InitDelayEstimatorFarend),
        VQE_LEGACY_SYMBOL(WebRtc_AddFarSpectrumFloat),
        VQE_LEGACY_SYMBOL(WebRtc_CreateDelayEstimator),
        VQE_LEGACY_SYMBOL(WebRtc_FreeDelayEstimator),
        VQE_LEGACY_SYMBOL(WebRtc_InitDelayEstimator),
        VQE_LEGACY_SYMBOL(WebRtc_DelayEstimatorProcessFloat),
        VQE_LEGACY_SYMBOL(WebRtc_last_delay_quality),
        VQE_LEGACY_SYMBOL(aec_rdft_init),
        VQE_LEGACY_SYMBOL(aec_rdft_forward_128),
        VQE_LEGACY_SYMBOL(aec_rdft_inverse_128),
    };
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so the test cannot
    // pass by loading it itself.
    void* library = dlopen("libwebrtc_audio_processing.so.1", RTLD_NOW | RTLD_NOLOAD);
    // Stops here on failure, because glibc treats a null handle in dlsym as a search through the
    // global scope, which could find the names elsewhere.
    ASSERT_NE(library, nullptr) << "the program does not load the installed library: " << dlerror();
    for (const Symbol& symbol : symbols) {
        // Clears any earlier error state before the lookup.
        dlerror();
        void* exported = dlsym(library, symbol.name);
        EXPECT_NE(exported, nullptr) << symbol.name;
        // A different address means that another definition of the name took precedence when the
        // program was bound.
        EXPECT_EQ(exported, symbol.address) << symbol.name;
    }
    // Gives back the reference dlopen added, which it does even with RTLD_NOLOAD; the program's
    // own reference keeps the library loaded.
    dlclose(library);
}

#undef VQE_LEGACY_SYMBOL

} // namespace web_rtc_legacy_link_test
