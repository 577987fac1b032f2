/*
 * Connects the room-sharing parts to the media stream and takes them away again; the state itself
 * lives in the modules called.
 */
#include "media/audio_client/poly/poly_mode.h"

#include "media/audio_client/poly/poly_connector.h"
#include "media/audio_client/poly/poly_credentials.h"
#include "media/audio_client/poly/poly_server.h"
#include "media/audio_client/stream/media_stream.h"

int poly_mode_install(const std::string& certificate_path, const std::string& key_path)
{
    poly_credentials credentials;
    // Naming just one of the two paths does not fall back to the built-in pair: the load refuses
    // it as a bad argument.
    const int loaded = certificate_path.empty() && key_path.empty()
        ? poly_credentials_load_builtin(&credentials)
        : poly_credentials_load(certificate_path, key_path, true, &credentials);
    if (loaded != POLY_CREDENTIALS_OK)
        return loaded;
    if (int result = poly_credentials_install(credentials); result != POLY_CREDENTIALS_OK)
        return result;
    // Set only once the pair is installed, because creating a poly server fails without one.
    media_stream_set_poly_server_ops(&poly_server_media_stream_ops);
    media_stream_set_poly_connector_factory(poly_connector_factory, nullptr);
    return 0;
}

void poly_mode_uninstall()
{
    media_stream_set_poly_server_ops(nullptr);
    media_stream_set_poly_connector_factory(nullptr, nullptr);
    poly_credentials_uninstall();
}
