#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <string>

#include "text/error.hpp"

// The few functions of OpenSSL (libssl and libcrypto) that the TLS sessions
// use, found in the libraries loaded at run time: the program links against
// neither, only the headers give the types. The static program links
// OpenSSL in and takes them directly.
namespace wire {

struct opensslFunctions {
  // libssl
  decltype(&::TLS_client_method) ClientMethod = nullptr;
  decltype(&::SSL_CTX_new) CtxNew = nullptr;
  decltype(&::SSL_CTX_free) CtxFree = nullptr;
  decltype(&::SSL_CTX_ctrl) CtxCtrl = nullptr;
  decltype(&::SSL_CTX_set_options) CtxSetOptions = nullptr;
  decltype(&::SSL_CTX_set_verify) CtxSetVerify = nullptr;
  decltype(&::SSL_CTX_load_verify_locations) LoadVerifyLocations = nullptr;
  decltype(&::SSL_CTX_set_alpn_protos) CtxSetAlpnProtos = nullptr;
  decltype(&::SSL_new) New = nullptr;
  decltype(&::SSL_free) Free = nullptr;
  decltype(&::SSL_set_bio) SetBio = nullptr;
  decltype(&::SSL_ctrl) Ctrl = nullptr;
  decltype(&::SSL_get1_peer_certificate) PeerCertificate = nullptr;
  decltype(&::SSL_set_connect_state) SetConnectState = nullptr;
  decltype(&::SSL_do_handshake) Handshake = nullptr;
  decltype(&::SSL_get_error) GetError = nullptr;
  decltype(&::SSL_get_verify_result) VerifyResult = nullptr;
  decltype(&::SSL_get0_alpn_selected) AlpnSelected = nullptr;
  decltype(&::SSL_get0_verified_chain) VerifiedChain = nullptr;
  decltype(&::SSL_read) Read = nullptr;
  decltype(&::SSL_write) Write = nullptr;
  // libcrypto
  decltype(&::BIO_new_bio_pair) BioNewPair = nullptr;
  decltype(&::BIO_free) BioFree = nullptr;
  decltype(&::BIO_read) BioRead = nullptr;
  decltype(&::BIO_write) BioWrite = nullptr;
  decltype(&::BIO_ctrl) BioCtrl = nullptr;
  decltype(&::BIO_ctrl_pending) BioPending = nullptr;
  decltype(&::BIO_ctrl_get_write_guarantee) BioWriteGuarantee = nullptr;
  decltype(&::X509_get_default_cert_dir) DefaultCertDir = nullptr;
  decltype(&::X509_verify_cert_error_string) VerifyErrorText = nullptr;
  decltype(&::X509_free) X509Free = nullptr;
  decltype(&::i2d_X509) EncodeX509 = nullptr;
  decltype(&::X509_get_ext_d2i) ExtensionOf = nullptr;
  decltype(&::GENERAL_NAMES_free) GeneralNamesFree = nullptr;
  decltype(&::OPENSSL_sk_num) StackSize = nullptr;
  decltype(&::OPENSSL_sk_value) StackValue = nullptr;
  decltype(&::ASN1_STRING_get0_data) StringData = nullptr;
  decltype(&::ASN1_STRING_length) StringLength = nullptr;
  decltype(&::ERR_get_error) ErrGet = nullptr;
  decltype(&::ERR_clear_error) ErrClear = nullptr;
  decltype(&::ERR_reason_error_string) ErrReason = nullptr;
};

// Loads libssl and libcrypto by the file names given and finds the
// functions. Failures read "load <library>: <the loader's reason> (the
// Debian package libssl3 provides it)". The static program ignores the
// names and never fails; it reads OpenSSL's configuration from OPENSSL_CONF,
// else from the system's file (/etc/pki/tls/openssl.cnf, else
// /etc/ssl/openssl.cnf) when one exists.
text::result<opensslFunctions> loadOpenssl(const std::string& sslLibrary, const std::string& cryptoLibrary);

}  // namespace wire
