document.body.dataset.injected = 'yes';
