// The connection test of the invoicing settings: the stored settings are tested, not the form.
(() => {
  const bouton = document.getElementById('sv-tester-emecef');
  if (!bouton) return;
  bouton.addEventListener('click', async () => {
    const csrf = document.querySelector('input[name=csrf_token]').value;
    bouton.disabled = true;
    try {
      const r = await fetch('parametres/tester-emecef', {
        method: 'POST',
        headers: { 'X-CSRFToken': csrf, 'X-Requested-With': 'XMLHttpRequest' },
      });
      const j = await r.json();
      bouton.textContent = j.ok ? 'Connexion réussie' : 'Échec : ' + (j.erreur || 'réponse inattendue');
    } catch (e) {
      bouton.textContent = 'Échec : le serveur ne répond pas';
    } finally {
      bouton.disabled = false;
    }
  });
})();
